// Debian's stb headers' own code, built once here for both systems: the
// formats we read and nothing else (each decoder left out is surface a
// damaged file cannot reach), no stdio (files come through the files
// module), its allocations through stb_calls.h's hooks, and no warnings of
// ours applied to it (its folder is a system one). The tests build this
// file again, with checks of their own, to show what stb itself still gets
// wrong.
#include <cstddef>

#include "picture/stb_calls.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MALLOC(size) stb::allocate(size)
#define STBI_REALLOC(block, size) stb::reallocate(block, size)
#define STBI_FREE(block) stb::release(block)
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
