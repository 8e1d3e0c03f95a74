// The pictures of the README's "Pictures" examples are real runs: the test
// suite's own pictures (picture_fixture.h) converted by the built hp86xfer
// with the command the README gives beside each, in a folder of the test's
// own, and each result must be the file in docs/pictures byte for byte (stb
// writes a PNG the same way each time). With HP86_WRITE_DOCS_PICTURES=1 the
// test writes the files into docs/pictures instead (scripts/docs-pictures.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/picture_fixture.h"
#include "e2e/support/program_run.h"

namespace {

using namespace picturetest;

const std::filesystem::path kSourceDir(HP86_SOURCE_DIR);
const std::filesystem::path kPicturesDir = kSourceDir / "docs" / "pictures";

bool writing() {
  const char* write = std::getenv("HP86_WRITE_DOCS_PICTURES");
  return write != nullptr && std::string(write) == "1";
}

// The file made must be the one in docs/pictures, or, when writing, becomes it.
testing::AssertionResult matchesDocument(const std::string& name, const std::string& made) {
  const std::filesystem::path document = kPicturesDir / name;
  if (writing()) {
    std::ofstream(document, std::ios::binary) << made;
    return testing::AssertionSuccess();
  }
  if (!std::filesystem::exists(document)) {
    return testing::AssertionFailure() << document << " is missing";
  }
  const std::string committed = e2e::readWholeFile(document);
  if (committed == made) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << document << " (" << committed.size() << " bytes) is not what hp86xfer makes now ("
         << made.size() << " bytes); HP86_WRITE_DOCS_PICTURES=1 rewrites it";
}

// A picture the README shows as it is, and the fixture's picture it is.
struct SourcePicture {
  const char* name;  // in the README's command and in docs/pictures when shown
  std::function<std::string()> make;
  bool shown;  // the README shows the picture itself beside its command
};

const SourcePicture kSources[] = {
    {"gradient.jpg", [] { return asJpeg(photoLike(1600, 1200)); }, false},
    {"line-art.png", [] { return asPng(lineArt()); }, true},
    {"logo.png", [] { return asPng(textOnTransparency()); }, true},
};

// A picture of the examples: the command as the README spells it ("..."
// for the one above it), the arguments it stands for (with --preview where
// the README leaves it out, the preview being what the README shows), and
// the file of docs/pictures its preview is.
struct Example {
  const char* readme;  // between backticks in the README
  std::vector<std::string> arguments;
  const char* document;
};

const Example kExamples[] = {
    {"hp86xfer convert gradient.jpg g.bmp --preview g.png",
     {"gradient.jpg", "g.bmp", "--preview", "g.png"},
     "gradient-floyd-steinberg.png"},
    {"... --dither atkinson",
     {"gradient.jpg", "g.bmp", "--preview", "g.png", "--dither", "atkinson"},
     "gradient-atkinson.png"},
    {"--dither ordered",
     {"gradient.jpg", "g.bmp", "--preview", "g.png", "--dither", "ordered"},
     "gradient-ordered.png"},
    {"hp86xfer convert line-art.png l.bmp --dither threshold",
     {"line-art.png", "l.bmp", "--dither", "threshold", "--preview", "g.png"},
     "line-art-threshold.png"},
    {"hp86xfer convert logo.png t.bmp --invert --threshold 128",
     {"logo.png", "t.bmp", "--invert", "--threshold", "128", "--preview", "g.png"},
     "logo-inverted.png"},
    // "without --invert it is black on black"
    {"hp86xfer convert logo.png t.bmp --invert --threshold 128",
     {"logo.png", "t.bmp", "--threshold", "128", "--preview", "g.png"},
     "logo-plain.png"},
};

// The README's table: its commands are the ones run here, and it shows
// every picture this test makes (and the release lists: see release_test).
TEST(DocsPictures, TheReadmeShowsTheseCommandsAndPictures) {
  const std::string readme = e2e::readWholeFile(kSourceDir / "README.md");
  for (const Example& example : kExamples) {
    EXPECT_NE(readme.find(std::string("`") + example.readme + "`"), std::string::npos)
        << "README.md gives no command `" << example.readme << "`";
    EXPECT_NE(readme.find(std::string("(docs/pictures/") + example.document + ")"),
              std::string::npos)
        << "README.md shows no " << example.document;
  }
  for (const SourcePicture& source : kSources) {
    if (!source.shown) continue;
    EXPECT_NE(readme.find(std::string("(docs/pictures/") + source.name + ")"), std::string::npos)
        << "README.md shows no " << source.name;
  }
}

TEST(DocsPictures, EachPictureIsWhatTheBuiltProgramMakesOfTheFixture) {
  const e2e::TempFolder folder;
  for (const SourcePicture& source : kSources) {
    const std::string bytes = source.make();
    folder.writeFile(source.name, bytes);
    if (source.shown) {
      EXPECT_TRUE(matchesDocument(source.name, bytes));
    }
  }
  for (const Example& example : kExamples) {
    SCOPED_TRACE(example.document);
    std::filesystem::remove(folder.path() / "g.png");
    // Run in the folder, so that the names are the README's; the program
    // opens no port for convert, and were it to, it would find none.
    std::string command = "cd " + e2e::shellQuoted(folder.path().string()) + " && env " +
                          e2e::shellQuoted("HP86_COM1=" + folder.missingPath().string()) + " " +
                          e2e::shellQuoted(HP86XFER_PATH) + " convert";
    for (const std::string& argument : example.arguments) {
      command += " " + e2e::shellQuoted(argument);
    }
    const e2e::CommandResult run = e2e::runShell(command, 120s);
    ASSERT_TRUE(run.succeeded()) << command << "\n" << run.output;
    EXPECT_TRUE(matchesDocument(example.document, e2e::readWholeFile(folder.path() / "g.png")));
  }
}

}  // namespace
