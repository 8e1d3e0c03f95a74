// Real files in a folder of their own under the system's temporary folder,
// removed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    const std::string leaf = "hp86_files_" + std::to_string(random()) + std::to_string(random());
    folder_ = std::filesystem::temp_directory_path() / leaf;
    ASSERT_TRUE(std::filesystem::create_directory(folder_)) << folder_;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string pathOf(std::string_view name) const { return (folder_ / name).string(); }

  // Writes the bytes as the whole file and yields its path.
  std::string makeFile(std::string_view name, std::string_view bytes) const {
    const std::string path = pathOf(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "writing " << path;
    return path;
  }

  static std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "reading " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path folder_;
};

// Letters a to z over and over, so that a misplaced or lost stretch shows.
inline std::string letters(std::size_t count) {
  std::string text(count, 'a');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}
