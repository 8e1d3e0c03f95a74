// Inside the picture module: the few calls made into Debian's stb headers,
// through their public interface only, kept in one file (stb_library.cpp);
// stb's own code is built in stb_build.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace stb {

// Every allocation of stb_image goes through these (stb_build.cpp), so that
// a call knows whether one of its own failed rather than guessing from
// stb's last reason, which the next call may or may not overwrite.
void* allocate(std::size_t size);
void* reallocate(void* block, std::size_t size);
void release(void* block);

struct PixelsFree {
  void operator()(std::uint8_t* pixels) const;
};
using Pixels = std::unique_ptr<std::uint8_t[], PixelsFree>;

// The header's size and channel count; false when no format we read takes
// the bytes.
struct Info {
  int width = 0;
  int height = 0;
  int channels = 0;
  bool sixteenBit = false;
};
bool readInfo(std::span<const std::uint8_t> file, Info& info);

// Whether the format's header reader refused the picture's claimed size
// as more than it decodes at all (PNG and JPEG refuse before stbi_info
// could give the size).
bool headerTooLarge(std::span<const std::uint8_t> file);

// Whether the bytes start as one of the formats we read (even when the rest
// is damaged).
bool knownSignature(std::span<const std::uint8_t> file);

// The pixels in the file's own channel count (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA), 8 bits each; a GIF's first frame, RGBA. Empty pixels on
// failure, with a reason where stb would not know the file is cut short
// (stb's own reasons are left out: its last one may be another format's).
struct Decoded {
  Pixels pixels;
  int width = 0;
  int height = 0;
  int channels = 0;
  bool moreFrames = false;
  bool outOfMemory = false;  // the library could not have the memory it asked for
  std::string failure;
};
Decoded decode(std::span<const std::uint8_t> file);

// One-channel float pictures in linear light: the region (u0, v0)-(u1, v1)
// of the input (0 to 1 on each axis) scaled into the output.
bool resizeGrey(const float* input, int inputWidth, int inputHeight, float* output, int outputWidth,
                int outputHeight, float u0, float v0, float u1, float v1);

// RGB pixels, 8 bits each, as a PNG file's bytes; empty on failure.
std::string encodePng(const std::uint8_t* rgb, int width, int height);

}  // namespace stb
