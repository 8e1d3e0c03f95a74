// Fitting a picture into the 400 x 240 screen: the placement, worked out
// in the physical size of the pixels, and the scaling by stb.
#include <algorithm>
#include <cmath>

#include "picture/picture.h"
#include "picture/stb_calls.h"

namespace {

int screenPixels(double size, int most) {
  return static_cast<int>(std::clamp<long long>(std::llround(size), 1, most));
}

}  // namespace

Placement placePicture(int width, int height, const ConversionSettings& settings) {
  Placement placement;
  if (width <= 0 || height <= 0 || settings.aspectWidth <= 0 || settings.aspectHeight <= 0) {
    return placement;
  }
  // Sizes in one physical unit: a source pixel is 1 x 1, a screen pixel
  // aspectWidth x aspectHeight, the screen 400 and 240 of those.
  const double pixelWidth = settings.aspectWidth;
  const double pixelHeight = settings.aspectHeight;
  const double screenWidth = kScreenWidth * pixelWidth;
  const double screenHeight = kScreenHeight * pixelHeight;
  const double across = screenWidth / width;
  const double down = screenHeight / height;

  if (settings.fitting == Fitting::Fit) {
    // The whole picture, as large as fits; the rest of the screen dark.
    const double scale = std::min(across, down);
    placement.width = screenPixels(width * scale / pixelWidth, kScreenWidth);
    placement.height = screenPixels(height * scale / pixelHeight, kScreenHeight);
    placement.left = (kScreenWidth - placement.width) / 2;
    placement.top = (kScreenHeight - placement.height) / 2;
    return placement;
  }

  // Fill: as small as covers the screen, the middle of it shown.
  const double scale = std::max(across, down);
  placement.width = kScreenWidth;
  placement.height = kScreenHeight;
  placement.coverWidth = screenPixels(width * scale / pixelWidth, INT32_MAX);
  placement.coverHeight = screenPixels(height * scale / pixelHeight, INT32_MAX);
  const double shownWidth = std::min(1.0, screenWidth / scale / width);
  const double shownHeight = std::min(1.0, screenHeight / scale / height);
  placement.sourceLeft = static_cast<float>((1.0 - shownWidth) / 2);
  placement.sourceRight = static_cast<float>((1.0 + shownWidth) / 2);
  placement.sourceTop = static_cast<float>((1.0 - shownHeight) / 2);
  placement.sourceBottom = static_cast<float>((1.0 + shownHeight) / 2);
  return placement;
}

GreyPicture scaleForScreen(const GreyPicture& picture, const Placement& placement) {
  GreyPicture scaled;
  if (placement.width <= 0 || placement.height <= 0 || picture.width <= 0 || picture.height <= 0) {
    return scaled;
  }
  const bool whole = placement.sourceLeft == 0.0F && placement.sourceTop == 0.0F &&
                     placement.sourceRight == 1.0F && placement.sourceBottom == 1.0F;
  // At its own size a picture goes as it is: the scaler's downsampling
  // filter would soften it even at a ratio of one.
  if (whole && placement.width == picture.width && placement.height == picture.height) {
    return picture;
  }
  scaled.width = placement.width;
  scaled.height = placement.height;
  scaled.light.resize(static_cast<std::size_t>(scaled.width) *
                      static_cast<std::size_t>(scaled.height));
  if (!stb::resizeGrey(picture.light.data(), picture.width, picture.height, scaled.light.data(),
                       scaled.width, scaled.height, placement.sourceLeft, placement.sourceTop,
                       placement.sourceRight, placement.sourceBottom)) {
    return {};
  }
  // The cubic filters overshoot at edges; light stays within black and white.
  for (float& light : scaled.light) light = std::clamp(light, 0.0F, 1.0F);
  return scaled;
}

int averagingBox(int width, int height, const Placement& stored) {
  if (width <= 0 || height <= 0 || stored.width <= 0 || stored.height <= 0) return 1;
  const double across =
      static_cast<double>(stored.sourceRight - stored.sourceLeft) * width / stored.width;
  const double down =
      static_cast<double>(stored.sourceBottom - stored.sourceTop) * height / stored.height;
  const double fewest = std::min(across, down) / kScalerPixelsPerScreenPixel;
  return fewest < 2.0 ? 1 : static_cast<int>(fewest);
}

Placement placementOnBoxes(const Placement& stored, const DecodedPicture& decoded) {
  if (decoded.box == 1 || decoded.grey.width <= 0 || decoded.grey.height <= 0) return stored;
  Placement onBoxes = stored;
  const auto across =
      static_cast<float>(decoded.width) / static_cast<float>(decoded.grey.width * decoded.box);
  const auto down =
      static_cast<float>(decoded.height) / static_cast<float>(decoded.grey.height * decoded.box);
  onBoxes.sourceLeft *= across;
  onBoxes.sourceRight *= across;
  onBoxes.sourceTop *= down;
  onBoxes.sourceBottom *= down;
  return onBoxes;
}
