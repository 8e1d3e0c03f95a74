// Making and unpacking the release packages for the tests that run what is
// in them: cpack on a build folder, into a folder of the test's own, with
// every outside tool bounded in time (e2e/support/command_run.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/command_run.h"

namespace release {

using e2e::CommandResult;

inline std::string quoted(const std::string& text) { return e2e::shellQuoted(text); }

// One command line run through the shell, stopped with everything it
// started after the given seconds.
inline CommandResult runCommand(const std::string& commandLine, int seconds = 120) {
  return e2e::runShell(commandLine, std::chrono::seconds(seconds));
}

// The files of the given extension directly in the folder, sorted.
inline std::vector<std::filesystem::path> filesEndingIn(const std::filesystem::path& folder,
                                                        const std::string& extension) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == extension)
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Runs cpack with the build folder's own configuration, its output going to
// outFolder, and yields the packages it made there, sorted.
inline testing::AssertionResult makePackages(const std::filesystem::path& buildFolder,
                                             const std::filesystem::path& outFolder,
                                             const std::string& extension,
                                             std::vector<std::filesystem::path>& packages) {
  const auto config = buildFolder / "CPackConfig.cmake";
  if (!std::filesystem::exists(config)) {
    return testing::AssertionFailure() << "no " << config << ": the build folder is not configured";
  }
  const CommandResult cpack =
      runCommand("cd " + quoted(outFolder.string()) + " && cpack --config " +
                 quoted(config.string()) + " -B " + quoted(outFolder.string()));
  if (cpack.status != 0) {
    return testing::AssertionFailure() << "cpack ended with status " << cpack.status << ":\n"
                                       << cpack.output;
  }
  packages = filesEndingIn(outFolder, extension);
  if (packages.empty()) {
    return testing::AssertionFailure() << "cpack made no " << extension << " file:\n"
                                       << cpack.output;
  }
  return testing::AssertionSuccess();
}

// The same for a build folder that makes exactly one package.
inline testing::AssertionResult makePackage(const std::filesystem::path& buildFolder,
                                            const std::filesystem::path& outFolder,
                                            const std::string& extension,
                                            std::filesystem::path& package) {
  std::vector<std::filesystem::path> made;
  if (auto result = makePackages(buildFolder, outFolder, extension, made); !result) return result;
  if (made.size() != 1) {
    return testing::AssertionFailure()
           << "cpack made " << made.size() << " " << extension << " files";
  }
  package = made.front();
  return testing::AssertionSuccess();
}

// The lines of a text, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Every regular file under the folder, as paths relative to it, sorted.
inline std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace release
