// The read-back check: a terminal that did not take a setting is caught,
// whichever setting it was; what the program does not rely on is not compared.

#include "platform/serial/line_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/serial/serial_test.h"

namespace {

termios ProgramsSettings() {
  TComSettings settings;
  settings.BaudRate = TBaudRate::br38400;
  termios attributes{};
  EXPECT_TRUE(MakeLineSettings(settings, attributes));
  EXPECT_TRUE(MakeReadTimeouts(TComTimeouts{}, attributes));
  return attributes;
}

struct ReadBack {
  const char* name;
  std::function<void(termios&)> driver;  // what the terminal made of the settings
  bool took;
};

const ReadBack ReadBacks[] = {
    {"Unchanged", [](termios&) {}, true},
    {"InputSpeedKept", [](termios& t) { cfsetispeed(&t, B9600); }, false},
    {"OutputSpeedKept", [](termios& t) { cfsetospeed(&t, B9600); }, false},
    {"SevenDataBits", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; }, false},
    {"ParityOn", [](termios& t) { t.c_cflag |= PARENB; }, false},
    {"TwoStopBits", [](termios& t) { t.c_cflag |= CSTOPB; }, false},
    {"HardwareFlowControl", [](termios& t) { t.c_cflag |= CRTSCTS; }, false},
    {"ModemLinesRuleReading", [](termios& t) { t.c_cflag &= ~CLOCAL; }, false},
    {"ReceiverOff", [](termios& t) { t.c_cflag &= ~CREAD; }, false},
    {"XonXoff", [](termios& t) { t.c_iflag |= IXON; }, false},
    {"CarriageReturnsTranslated", [](termios& t) { t.c_iflag |= ICRNL; }, false},
    {"EighthBitStripped", [](termios& t) { t.c_iflag |= ISTRIP; }, false},
    {"LineEditing", [](termios& t) { t.c_lflag |= ICANON; }, false},
    {"Echo", [](termios& t) { t.c_lflag |= ECHO; }, false},
    {"Signals", [](termios& t) { t.c_lflag |= ISIG; }, false},
    {"ReadsWaitForAByte", [](termios& t) { t.c_cc[VMIN] = 1; }, false},
    {"ReadsWaitForATime", [](termios& t) { t.c_cc[VTIME] = 5; }, false},
    // Output is never used and hang-up on close is the driver's own.
    {"OutputProcessing", [](termios& t) { t.c_oflag |= OPOST; }, true},
    {"HangUpOnClose", [](termios& t) { t.c_cflag |= HUPCL; }, true},
    {"InterruptCharacter", [](termios& t) { t.c_cc[VINTR] = 0x7F; }, true},
};

void PrintTo(const ReadBack& readBack, std::ostream* out) { *out << readBack.name; }

class LineSettingsTookTest : public ::testing::TestWithParam<ReadBack> {};

TEST_P(LineSettingsTookTest, ComparesWhatReceptionReliesOn) {
  const termios wanted = ProgramsSettings();
  termios actual = wanted;
  GetParam().driver(actual);
  EXPECT_EQ(LineSettingsTook(wanted, actual), GetParam().took);
}

INSTANTIATE_TEST_SUITE_P(ReadBacks, LineSettingsTookTest, ::testing::ValuesIn(ReadBacks),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal that keeps its old speed although tcsetattr succeeded: the port
// is not opened at a rate the device does not send at.
class KeptSpeedTest : public SerialTest {};

TEST_F(KeptSpeedTest, ATerminalThatKeptItsSpeedFailsTheOpen) {
  int reads = 0;
  serial_.OnTcGetAttr = [&](termios& attributes) {
    if (++reads == 3) cfsetispeed(&attributes, B9600);  // the read-back of the line settings
  };
  EXPECT_EQ(MessageOf([&] { port_.Open(); }), "SetCommState function failed (win error code: 22)");
  EXPECT_FALSE(port_.Connected());
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore_);
}

}  // namespace
