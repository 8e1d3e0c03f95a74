// hp86xfer convert against ImageMagick's convert on the same 12- and
// 24-megapixel JPEGs (4000 x 3000 and 6000 x 4000, made here, as phones and
// cameras make them), side by side, as whole processes, alternating, round
// after round: wall time, processor time and peak memory, each comparison
// the median of the ratios within a round. ImageMagick's command is the
// recipe people use for this screen:
//   convert IN -resize 400x240 -dither FloydSteinberg -monochrome BMP3:OUT
// Usage: convert_bench [ROUNDS] (default 7). The tool is /usr/bin/convert,
// or the one HP86_BENCH_IMAGEMAGICK names.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "stb_image_write.h"

namespace {

void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

// A photo-like picture: soft colour gradients, a glow, and fine grain, so
// that the JPEG holds the detail of a real photo (about 5 MB).
std::string photoJpeg(int kWidth, int kHeight) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) *
                                 static_cast<std::size_t>(kHeight) * 3);
  unsigned seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double u = static_cast<double>(x) / kWidth;
      const double v = static_cast<double>(y) / kHeight;
      const double glow = std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.4) * (v - 0.4)) * 8.0);
      seed = seed * 1103515245U + 12345U;
      const double grain = static_cast<double>((seed >> 16) % 64) / 255.0 - 0.125;
      const double ring = 0.15 * std::sin((u * u + v * v) * 60.0);
      const double channels[3] = {0.15 + 0.7 * u * glow + 0.2 * v + grain + ring,
                                  0.1 + 0.8 * glow + grain, 0.6 - 0.5 * u + 0.2 * glow + grain};
      for (int c = 0; c < 3; ++c) {
        const double value = channels[c] < 0 ? 0 : channels[c] > 1 ? 1 : channels[c];
        rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(kWidth) +
             static_cast<std::size_t>(x)) *
                3 +
            static_cast<std::size_t>(c)] = static_cast<unsigned char>(std::lround(value * 255));
      }
    }
  }
  std::string jpeg;
  stbi_write_jpg_to_func(appendTo, &jpeg, kWidth, kHeight, 3, rgb.data(), 90);
  return jpeg;
}

struct Measured {
  double wallRatio = 0;
  double ourWall = 0;
  double theirWall = 0;
};

// One size, every round; false when a run failed.
bool compareOn(int width, int height, int rounds, const std::string& xfer,
               const std::string& imageMagick, const std::filesystem::path& folder,
               Measured& measured) {
  const std::string in = (folder / "photo.jpg").string();
  const std::string jpeg = photoJpeg(width, height);
  if (jpeg.empty() || !bench::writeFile(in, jpeg)) {
    std::fprintf(stderr, "could not make %s\n", in.c_str());
    return false;
  }
  std::printf("%.0f-megapixel JPEG: %dx%d, %zu bytes\n", width * static_cast<double>(height) / 1e6,
              width, height, jpeg.size());

  const std::vector<std::string> ours = {xfer, "convert", in, (folder / "ours.bmp").string()};
  const std::vector<std::string> theirs = {
      imageMagick,   in,
      "-resize",     "400x240",
      "-dither",     "FloydSteinberg",
      "-monochrome", "BMP3:" + (folder / "theirs.bmp").string()};
  // HP86_COM1 at nothing: convert opens no port, and would find none.
  const std::vector<std::string> settings = {"HP86_COM1=/nonexistent/hp86-com1"};

  std::vector<double> wallRatios, cpuRatios, ourWall, theirWall, ourCpu, theirCpu;
  long ourPeak = 0, theirPeak = 0;
  for (int round = 0; round < rounds; ++round) {
    // The order turns each round, so that neither always runs on a warm cache.
    bench::ProcessRun a, b;
    if (round % 2 == 0) {
      a = bench::runProcess(ours, {}, settings);
      b = bench::runProcess(theirs, {}, settings);
    } else {
      b = bench::runProcess(theirs, {}, settings);
      a = bench::runProcess(ours, {}, settings);
    }
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "round %d: %s failed\n", round + 1, !a.ok ? "hp86xfer" : "ImageMagick");
      return false;
    }
    ourWall.push_back(a.seconds);
    theirWall.push_back(b.seconds);
    ourCpu.push_back(a.processor);
    theirCpu.push_back(b.processor);
    wallRatios.push_back(a.seconds / b.seconds);
    cpuRatios.push_back(a.processor / b.processor);
    ourPeak = std::max(ourPeak, a.peakKiB);
    theirPeak = std::max(theirPeak, b.peakKiB);
    std::printf("round %d: hp86xfer %.3f s (processor %.3f s), ImageMagick %.3f s (%.3f s)\n",
                round + 1, a.seconds, a.processor, b.seconds, b.processor);
  }
  std::printf("\nmedian wall time: hp86xfer %.3f s, ImageMagick %.3f s; ratio %.2f\n",
              bench::median(ourWall), bench::median(theirWall), bench::median(wallRatios));
  std::printf("median processor time: hp86xfer %.3f s, ImageMagick %.3f s; ratio %.2f\n",
              bench::median(ourCpu), bench::median(theirCpu), bench::median(cpuRatios));
  std::printf("peak memory: hp86xfer %ld KiB, ImageMagick %ld KiB\n\n", ourPeak, theirPeak);
  measured = {bench::median(wallRatios), bench::median(ourWall), bench::median(theirWall)};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const char* otherTool = std::getenv("HP86_BENCH_IMAGEMAGICK");
  const std::string imageMagick =
      otherTool != nullptr && *otherTool != '\0' ? otherTool : "/usr/bin/convert";
  const std::string xfer = bench::program(HP86XFER_PATH);
  std::printf("hp86xfer: %s\nImageMagick: %s\n\n", xfer.c_str(), imageMagick.c_str());

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("convert_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  Measured twelve, twentyFour;
  const bool done = compareOn(4000, 3000, rounds, xfer, imageMagick, folder, twelve) &&
                    compareOn(6000, 4000, rounds, xfer, imageMagick, folder, twentyFour);
  std::filesystem::remove_all(folder);
  if (!done) return 1;
  std::printf("side by side, median wall time (hp86xfer / ImageMagick):\n");
  std::printf("  12 MP: %.3f s / %.3f s, ratio %.2f (target <= 0.60)\n", twelve.ourWall,
              twelve.theirWall, twelve.wallRatio);
  std::printf("  24 MP: %.3f s / %.3f s, ratio %.2f\n", twentyFour.ourWall, twentyFour.theirWall,
              twentyFour.wallRatio);
  return 0;
}
