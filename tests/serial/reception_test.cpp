// The line as the component sets it up, read back through the test's own
// descriptor of the same terminal, and bytes passing through it unchanged.

#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "tests/serial/serial_test.h"

namespace {

using ReceptionTest = SerialTest;

TEST_F(ReceptionTest, TheLineIsRaw38400EightNoneOneWithoutFlowControl) {
  port_.Open();
  termios line{};
  ASSERT_EQ(tcgetattr(pty_.Slave(), &line), 0);

  EXPECT_EQ(cfgetispeed(&line), B38400);
  EXPECT_EQ(cfgetospeed(&line), B38400);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // No translation, stripping, software flow control, parity check or
  // marking, and breaks not turned into signals.
  EXPECT_EQ(line.c_iflag & (INLCR | IGNCR | ICRNL | IUCLC | ISTRIP | IXON | IXOFF | IXANY | INPCK | PARMRK |
                            IGNPAR | BRKINT | IGNBRK),
            0u);
  // Without ICANON and ECHO the other echo flags do nothing.
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 0);
  EXPECT_TRUE(Exclusive(pty_.Slave()));
}

// A pseudo-terminal has no modem lines to measure; what the device is told is.
TEST_F(ReceptionTest, DtrAndRtsAreClearedAndNeverRaised) {
  int cleared = 0;
  bool raised = false;
  serial_.OnIoctl = [&](unsigned long request, void* argument) {
    if (request == TIOCMBIC) cleared |= *static_cast<int*>(argument);
    if (request == TIOCMBIS || request == TIOCMSET) raised = true;
  };
  port_.Open();
  port_.Close();
  serial_.OnIoctl = nullptr;
  EXPECT_EQ(cleared, TIOCM_DTR | TIOCM_RTS);
  EXPECT_FALSE(raised);
}

TEST_F(ReceptionTest, EveryByteValuePassesUnchangedAndInOrder) {
  port_.Open();
  const std::string bytes("\x00\x0D\x0A\x11\x13\x1A\xFF", 7);
  pty_.Write(bytes);
  ASSERT_TRUE(Receive(bytes.size()));
  EXPECT_EQ(received_, bytes);
  for (int count : counts_) EXPECT_GT(count, 0);  // never raised for nothing
}

TEST_F(ReceptionTest, OpeningDiscardsNothingAlreadyWaiting) {
  pty_.Write("early");  // plain letters: the terminal is not raw yet
  port_.Open();
  pty_.Write("late");
  ASSERT_TRUE(Receive(9));
  EXPECT_EQ(received_, "earlylate");
}

// Counting and reading never wait, even with nothing there.
TEST_F(ReceptionTest, CountAndReadReturnAtOnceWhenNothingWaits) {
  port_.Open();
  std::uint8_t byte = 0;
  EXPECT_EQ(port_.InputCount(), 0);
  EXPECT_EQ(port_.Read(&byte, 1), 0);
}

// The count is every byte still to be read, whether the terminal still holds
// it or an earlier read already took it from there; a read of one moves one.
// Closing discards what was not read.
TEST_F(ReceptionTest, TheCountFollowsEachOneByteReadAndClosingDiscardsTheRest) {
  port_.Open();
  const std::string bytes = "0123456789";
  pty_.Write(bytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (port_.InputCount() < int(bytes.size()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();  // the pty hands bytes over to the slave asynchronously
  }
  ASSERT_EQ(port_.InputCount(), int(bytes.size()));
  for (std::size_t i = 0; i < 6; ++i) {
    std::uint8_t byte = 0;
    ASSERT_EQ(port_.Read(&byte, 1), 1);
    EXPECT_EQ(byte, static_cast<std::uint8_t>(bytes[i]));
    EXPECT_EQ(port_.InputCount(), int(bytes.size() - i - 1));
  }
  port_.Close();
  port_.Open();
  std::uint8_t byte = 0;
  EXPECT_EQ(port_.InputCount(), 0);
  EXPECT_EQ(port_.Read(&byte, 1), 0);
}

TEST_F(ReceptionTest, OpenTwiceAndCloseTwiceAreHarmless) {
  port_.Open();
  const int descriptors = OpenDescriptors();
  port_.Open();
  EXPECT_EQ(OpenDescriptors(), descriptors);
  port_.Close();
  port_.Close();
  EXPECT_FALSE(port_.Connected());
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore_);
  EXPECT_FALSE(Exclusive(pty_.Slave()));
}

}  // namespace
