// The demo's samples: a BASIC program of the HP-86B's that draws a fan of
// lines, named so that the text chooser's first pattern (*.txt) lists it,
// and a drawing of a house as a screen BMP.
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "peer/hp86peer.h"

namespace {

namespace fs = std::filesystem;

// A house under the sun in a frame, as 240 rows of 50 bytes, top row
// first: something to send that shows at a glance whether it arrived whole,
// the right way up and not mirrored.
std::vector<std::uint8_t> houseRows() {
  constexpr int kWidth = static_cast<int>(kPeerRowSize) * 8;
  std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows, 0);
  auto set = [&rows](int x, int y) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kPeerPictureRows) return;
    rows[static_cast<std::size_t>(y) * kPeerRowSize + static_cast<std::size_t>(x / 8)] |=
        static_cast<std::uint8_t>(0x80 >> (x % 8));
  };
  auto box = [&set](int left, int top, int right, int bottom) {
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) set(x, y);
  };
  auto frame = [&box](int left, int top, int right, int bottom, int thick) {
    box(left, top, right, top + thick - 1);
    box(left, bottom - thick + 1, right, bottom);
    box(left, top, left + thick - 1, bottom);
    box(right - thick + 1, top, right, bottom);
  };
  frame(3, 3, kWidth - 4, kPeerPictureRows - 4, 3);  // the frame
  box(3, 214, kWidth - 4, 216);                      // the ground
  frame(110, 120, 250, 214, 3);                      // the walls
  box(165, 160, 195, 214);                           // the door
  frame(125, 135, 155, 160, 2);                      // the window
  box(139, 135, 141, 160);
  for (int x = 90; x <= 270; ++x) {  // the roof: two slopes, three pixels thick
    const int y = 120 - (x <= 180 ? x - 90 : 270 - x) * 70 / 90;
    box(x, y - 1, x, y + 1);
  }
  for (int y = 30; y <= 90; ++y) {  // the sun
    for (int x = 300; x <= 360; ++x) {
      if ((x - 330) * (x - 330) + (y - 60) * (y - 60) <= 30 * 30) set(x, y);
    }
  }
  return rows;
}

bool writeSamplesInto(const fs::path& folder) {
  static constexpr std::string_view kProgram =
      "10 ! A fan of lines, sent from the PC by hp86xfer\n"
      "20 GCLEAR\n"
      "30 SCALE 0,400,0,240\n"
      "40 FOR X=0 TO 400 STEP 25\n"
      "50 MOVE 200,0\n"
      "60 DRAW X,240\n"
      "70 NEXT X\n"
      "80 MOVE 0,0\n"
      "90 DRAW 400,0\n"
      "100 DRAW 400,240\n"
      "110 DRAW 0,240\n"
      "120 DRAW 0,0\n"
      "130 END\n";
  std::error_code error;
  fs::create_directories(folder, error);
  std::ofstream text(folder / "fan.txt", std::ios::binary | std::ios::trunc);
  text << kProgram;
  const auto picture = peerBmpFromRows(houseRows());
  std::ofstream bmp(folder / "house.bmp", std::ios::binary | std::ios::trunc);
  bmp.write(reinterpret_cast<const char*>(picture.data()),
            static_cast<std::streamsize>(picture.size()));
  text.close();
  bmp.close();
  return text && bmp;
}

}  // namespace

bool writeSamples(const std::string& folder) { return writeSamplesInto(folder); }
