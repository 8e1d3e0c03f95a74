// What the fuzz targets share: a scratch folder of their own, writing a
// whole file, and the one way a target reports a fault.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A fault: say what disagreed, then stop the run so that libFuzzer keeps
// the input that caused it.
[[noreturn]] inline void fuzzFault(const std::string& what) {
  std::fprintf(stderr, "FUZZ FAULT: %s\n", what.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

// The message is only built when the check fails: the targets check every
// byte of every input, and building texts for checks that pass would cost
// more than the code under test.
#define FUZZ_CHECK(holds, what)    \
  do {                             \
    if (!(holds)) fuzzFault(what); \
  } while (false)

// Shows bytes so that a fault message points at the control bytes that matter.
inline std::string visibleBytes(std::string_view bytes, std::size_t limit = 80) {
  std::string shown = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      shown.push_back(static_cast<char>(byte));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  if (bytes.size() > limit) shown += "...";
  shown += "\" (" + std::to_string(bytes.size()) + " bytes)";
  return shown;
}

// A folder made for this process and removed when it ends.
inline const std::string& fuzzScratchFolder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/hp86fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fuzzFault("cannot make a scratch folder under /tmp");
    return pattern;
  }();
  static const struct Remover {
    ~Remover() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } remover;
  return folder;
}

inline void writeWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  FUZZ_CHECK(out.good(), "cannot write the input to " + path);
}
