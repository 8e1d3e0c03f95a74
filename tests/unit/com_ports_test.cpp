// The COMn rule: which names are ports, which number each is, and the COMn
// name of each POSIX UART.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "link/com_ports.h"

namespace {

// One name put to both functions under test. The two answers are kept apart because a name can
// have the shape of a port without being one: COM257 is shaped, yet has no number.
struct ComRow {
  std::string_view name;
  // True for COM in any mix of cases followed by ASCII digits to the end, however large the number
  // they spell.
  bool comShaped;
  // Empty both for names of another shape and for numbers outside 1 to 256.
  std::optional<unsigned> number;
};

// GoogleTest finds this by argument lookup when it prints a row. The quotes make the empty name
// and the spaces in " COM1" and "COM1 " visible.
void PrintTo(const ComRow& row, std::ostream* out) { *out << '"' << row.name << '"'; }

class ComNames : public ::testing::TestWithParam<ComRow> {};

TEST_P(ComNames, ShapeAndNumber) {
  EXPECT_EQ(isComName(GetParam().name), GetParam().comShaped);
  EXPECT_EQ(comPortNumber(GetParam().name), GetParam().number);
}

// The long numbers stand just past the integer widths: 4294967297 is 2^32 + 1 and
// 18446744073709551617 is 2^64 + 1, so arithmetic that wrapped would take either for COM1.
INSTANTIATE_TEST_SUITE_P(
    Rows, ComNames,
    ::testing::Values(
        ComRow{"COM1", true, 1}, ComRow{"com1", true, 1}, ComRow{"cOm12", true, 12},
        ComRow{"COM256", true, 256}, ComRow{"COM007", true, 7}, ComRow{"COM0256", true, 256},
        // Named like a port but none of them: refused, never another port.
        ComRow{"COM0", true, std::nullopt}, ComRow{"COM000", true, std::nullopt},
        ComRow{"COM257", true, std::nullopt}, ComRow{"COM4294967297", true, std::nullopt},
        ComRow{"COM18446744073709551617", true, std::nullopt},
        ComRow{"COM99999999999999999999999999999999", true, std::nullopt},
        // Not COMn names at all: devices of their own name.
        ComRow{"COM", false, std::nullopt}, ComRow{"COM1x", false, std::nullopt},
        ComRow{"COM 1", false, std::nullopt}, ComRow{"COM-1", false, std::nullopt},
        ComRow{"COM+1", false, std::nullopt}, ComRow{" COM1", false, std::nullopt},
        ComRow{"COM1 ", false, std::nullopt}, ComRow{"XCOM1", false, std::nullopt},
        ComRow{"CON1", false, std::nullopt}, ComRow{"\\\\.\\COM1", false, std::nullopt},
        ComRow{"/dev/ttyS0", false, std::nullopt}, ComRow{"", false, std::nullopt},
        // Arabic-Indic one, full-width C, a dotless-i lookalike's bytes: not ASCII.
        ComRow{"COM\xD9\xA1", false, std::nullopt}, ComRow{"\xEF\xBC\xA3OM1", false, std::nullopt},
        ComRow{"CO\xC4\xB1" "1", false, std::nullopt}));

struct UartRow {
  std::string_view tty;
  std::optional<std::string> com;
};

void PrintTo(const UartRow& row, std::ostream* out) { *out << '"' << row.tty << '"'; }

class UartNames : public ::testing::TestWithParam<UartRow> {};

// The COM number is the UART's plus one, so ttyS255 gives COM256 and ttyS256 gives nothing.
// Leading zeros drop out (ttyS007 is COM8), and unlike COMn names the prefix must match in case.
TEST_P(UartNames, TheComNameOfEachUart) { EXPECT_EQ(comNameOfUart(GetParam().tty), GetParam().com); }

INSTANTIATE_TEST_SUITE_P(
    Rows, UartNames,
    ::testing::Values(UartRow{"ttyS0", "COM1"}, UartRow{"ttyS3", "COM4"},
                      UartRow{"ttyS31", "COM32"}, UartRow{"ttyS255", "COM256"},
                      UartRow{"ttyS007", "COM8"}, UartRow{"ttyS256", std::nullopt},
                      UartRow{"ttyS99999999999999999999999", std::nullopt},
                      UartRow{"ttyS", std::nullopt}, UartRow{"ttyS1a", std::nullopt},
                      UartRow{"ttys1", std::nullopt}, UartRow{"TTYS1", std::nullopt},
                      UartRow{"ttyUSB0", std::nullopt}, UartRow{"ttyAMA0", std::nullopt},
                      UartRow{"ttyS-1", std::nullopt}));

}  // namespace
