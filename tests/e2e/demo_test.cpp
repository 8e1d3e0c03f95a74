// The demo as a first lesson: scripts/demo.sh on a terminal, with the
// programs of this build, a demo folder it names at the start holding a
// sample text and a sample picture, and a plain closing line about what
// crossed the line and where it is. One case per menu entry, and the
// chooser's first listing of the demo folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/graph_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace graphtest;

struct DemoCase {
  const char* name;
  std::string menuAnswer;
  std::string fileName;  // typed into the chooser
  std::string hpName;    // typed for a text; empty for a picture
  std::string closing;   // the closing line, after the demo folder's path
};

void PrintTo(const DemoCase& demoCase, std::ostream* out) { *out << demoCase.name; }

class Demo : public testing::TestWithParam<DemoCase> {
 protected:
  e2e::TempFolder folder_;
};

// Both pictures as ImageMagick draws them in black and white.
std::string blackAndWhite(const fs::path& picture) {
  const ToolRun drawn =
      runTool("convert '" + picture.string() + "' -colorspace gray -threshold 50% pbm:-");
  return drawn.status == 0 ? drawn.output : "convert failed: " + drawn.output;
}

// scripts/demo.sh on a terminal with this build's programs, its demo folder
// in the test's folder and its temporary files in another.
std::unique_ptr<e2e::ProgramRun> startDemo(const e2e::TempFolder& folder, const fs::path& demo,
                                           const fs::path& temporary) {
  fs::create_directories(temporary);
  e2e::ProgramOptions options;
  options.program = "/bin/bash";
  options.arguments = {fs::path(HP86_SOURCE_DIR) / "scripts" / "demo.sh"};
  options.environment = {
      {"HP86_DEMO_BUILD", fs::path(HP86PEER_PATH).parent_path().parent_path().string()},
      {"HP86_DEMO_FOLDER", demo.string()},
      {"TMPDIR", temporary.string()},
      {"HP86_COM1", folder.missingPath().string()}};
  options.console = e2e::ConsoleKind::Terminal;
  return e2e::startRun(options);
}

TEST_P(Demo, OffersSamplesAndSaysWhatCameInAndWhere) {
  const DemoCase& c = GetParam();
  if (!toolInstalled("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const fs::path demo = folder_.path() / "demo";
  auto run = startDemo(folder_, demo, folder_.path() / "tmp");
  ASSERT_TRUE(run);

  ASSERT_TRUE(run->waitForOutput("Demo folder: " + demo.string()));
  ASSERT_TRUE(run->waitForOutput("Your choice : "));
  ASSERT_TRUE(run->write(c.menuAnswer + "\r"));
  ASSERT_TRUE(run->waitForOutput("File name"));
  ASSERT_TRUE(run->write(c.fileName + "\r"));
  if (!c.hpName.empty()) {
    ASSERT_TRUE(run->waitForOutput("HP86 file name"));
    ASSERT_TRUE(run->write(c.hpName + "\r"));
  }
  ASSERT_TRUE(run->waitForOutput("ENTER to quit...", kPictureDeadline));
  ASSERT_TRUE(run->write("\r"));
  ASSERT_TRUE(run->waitForOutput(c.closing + demo.string())) << e2e::visible(
      run->output().substr(run->output().size() > 600 ? run->output().size() - 600 : 0));
  EXPECT_TRUE(e2e::endsWithCodeZero(*run));

  if (c.menuAnswer == "1") {
    EXPECT_EQ(e2e::readWholeFile(demo / "received" / "PROG.txt"),
              e2e::readWholeFile(demo / "fan.txt"));
  } else if (c.menuAnswer == "2") {
    // The drawing reached the stand-in as ImageMagick draws the sample.
    const std::string sample = blackAndWhite(demo / "house.bmp");
    EXPECT_EQ(blackAndWhite(demo / "received" / "picture-1.bmp"), sample);
    // A real drawing: more than a few lit pixels, and far from all.
    const ToolRun mean = runTool("convert '" + (demo / "house.bmp").string() +
                                 "' -colorspace gray -format '%[fx:mean]' info:");
    ASSERT_EQ(mean.status, 0) << mean.output;
    EXPECT_GT(std::stod(mean.output), 0.05);
    EXPECT_LT(std::stod(mean.output), 0.5);
  } else {
    EXPECT_EQ(e2e::readWholeFile(demo / "got.bmp").size(), kFileSize);
  }
  // Nothing left but the samples and what came in.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(demo)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"fan.txt", "house.bmp", "received"};
  if (c.menuAnswer == "3") expected = {"fan.txt", "got.bmp", "house.bmp", "received"};
  EXPECT_EQ(names, expected);
  // The start's time stamp went, wherever it was kept.
  EXPECT_TRUE(fs::is_empty(folder_.path() / "tmp")) << "the demo left a temporary file";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Demo,
    testing::Values(DemoCase{"Text", "1", "fan.txt", "PROG",
                             "The HP-86B stand-in received PROG (13 lines), stored as "},
                    DemoCase{"PictureToTheHp", "2", "house.bmp", "",
                             "The HP-86B stand-in received a picture (240 rows), stored as "},
                    DemoCase{"PictureFromTheHp", "3", "got.bmp", "",
                             "The picture you received is "}),
    [](const testing::TestParamInfo<DemoCase>& param) { return std::string(param.param.name); });

// The names the chooser's list shows on the screen, in its order: each a
// row "  NAME" that ends in the colour reset.
std::vector<std::string> listed(const std::string& screen, const std::vector<std::string>& names) {
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const std::string& name : names) {
    const std::size_t at = screen.find("  " + name + "\x1b[0m");
    if (at != std::string::npos) found.emplace_back(at, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> order;
  order.reserve(found.size());
  for (const auto& each : found) order.push_back(each.second);
  return order;
}

// The text chooser opens on "Text (*.txt)": the sample text is in its first
// listing, and "All files" (the Tab the first line tells of) shows the
// samples and the store folder, with no file of the demo's own among them.
TEST(DemoChooser, FirstListingShowsTheSampleTextAndAllFilesOnlyTheSamples) {
  e2e::TempFolder folder;
  const fs::path demo = folder.path() / "demo";
  auto run = startDemo(folder, demo, folder.path() / "tmp");
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->waitForOutput("Demo folder: " + demo.string() +
                                 " (in the file chooser, Tab shows the next pattern: All files "
                                 "(*.*))\r\n"))
      << "the first line tells how to see other files";
  ASSERT_TRUE(run->waitForOutput("Your choice : "));
  const std::size_t chooserFrom = run->output().size();
  ASSERT_TRUE(run->write("1\r"));
  ASSERT_TRUE(run->waitForOutput("Type: [Text (*.txt)]  All files (*.*) "));
  ASSERT_TRUE(run->waitForOutput("File name: "));
  const std::vector<std::string> candidates = {"received/", "fan.txt", "house.bmp", ".started"};
  EXPECT_EQ(listed(run->output().substr(chooserFrom), candidates),
            (std::vector<std::string>{"received/", "fan.txt"}));

  const std::size_t allFrom = run->output().size();
  ASSERT_TRUE(run->write("\t"));
  ASSERT_TRUE(run->waitForOutput("Type:  Text (*.txt)  [All files (*.*)]"));
  ASSERT_TRUE(run->waitForOutput("File name: "));
  const std::string allFiles = run->output().substr(allFrom);
  EXPECT_EQ(listed(allFiles, candidates),
            (std::vector<std::string>{"received/", "fan.txt", "house.bmp"}));
  std::vector<std::string> inFolder;
  for (const auto& entry : fs::directory_iterator(demo))
    inFolder.push_back(entry.path().filename());
  std::sort(inFolder.begin(), inFolder.end());
  EXPECT_EQ(inFolder, (std::vector<std::string>{"fan.txt", "house.bmp", "received"}))
      << "nothing in the demo folder but the samples and the store folder";

  // Esc cancels; the run ends as usual.
  ASSERT_TRUE(run->write("\x1b"));
  ASSERT_TRUE(run->waitForOutput("ENTER to quit..."));
  ASSERT_TRUE(run->write("\r"));
  EXPECT_TRUE(e2e::endsWithCodeZero(*run));
}

}  // namespace
