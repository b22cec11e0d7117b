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
  // marking, and breaks neither turned into signals nor into 0x00 bytes.
  EXPECT_EQ(line.c_iflag &
                (INLCR | IGNCR | ICRNL | IUCLC | ISTRIP | IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | BRKINT),
            0u);
  EXPECT_EQ(line.c_iflag & IGNBRK, static_cast<tcflag_t>(IGNBRK)) << "a break would add a 0x00";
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
// The count takes what waits in one read and never asks the driver besides,
// so the bytes cost one system call between them. Closing discards what was
// not read.
TEST_F(ReceptionTest, TheCountFollowsEachOneByteReadAndClosingDiscardsTheRest) {
  int driverCounts = 0;
  serial_.OnIoctl = [&](unsigned long request, void*) { driverCounts += request == FIONREAD; };
  port_.OnRxChar = nullptr;  // the test's thread takes the bytes itself
  port_.Open();
  const std::string bytes = "0123456789";
  pty_.Write(bytes);
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), int(bytes.size())));
  const int readsBefore = serial_.Calls(SysCall::Read);
  ASSERT_EQ(port_.InputCount(), int(bytes.size()));
  for (std::size_t i = 0; i < 6; ++i) {
    std::uint8_t byte = 0;
    ASSERT_EQ(port_.Read(&byte, 1), 1);
    EXPECT_EQ(byte, static_cast<std::uint8_t>(bytes[i]));
    EXPECT_EQ(port_.InputCount(), int(bytes.size() - i - 1));
  }
  EXPECT_EQ(driverCounts, 0);
  EXPECT_EQ(serial_.Calls(SysCall::Read), readsBefore + 1);
  serial_.OnIoctl = nullptr;
  port_.Close();
  port_.Open();
  std::uint8_t byte = 0;
  EXPECT_EQ(port_.InputCount(), 0);
  EXPECT_EQ(port_.Read(&byte, 1), 0);
}

// A handler that takes one byte per event still gets every byte: bytes the
// component holds after a delivery raise the next one, and no event comes
// with nothing to read.
TEST_F(ReceptionTest, AHandlerTakingOneByteAnEventGetsEveryByteOfABurst) {
  std::vector<int> counts;
  std::string got;
  port_.OnRxChar = [&](TObject*, int count) {
    counts.push_back(count);
    char byte;
    if (port_.Read(&byte, 1) == 1) got.push_back(byte);
  };
  port_.Open();
  std::string burst(256, '\0');
  for (int i = 0; i < 256; ++i) burst[i] = static_cast<char>(i);
  pty_.Write(burst);
  ASSERT_TRUE(WindowThread::RunUntil([&] { return got.size() >= burst.size(); }));
  EXPECT_TRUE(got == burst);
  // Nothing further is handed over once every byte is taken.
  EXPECT_FALSE(
      WindowThread::RunUntil([&] { return counts.size() > burst.size(); }, std::chrono::milliseconds(200)));
  EXPECT_EQ(counts.size(), burst.size());
  for (int count : counts) EXPECT_GT(count, 0);
  EXPECT_EQ(port_.InputCount(), 0);
}

// A delivery that has run longer than its slice stops asking the driver for
// more: its count comes to 0 once what it knew of is taken, the window's
// thread gets to its other work, and the next delivery takes the rest. So a
// device that never stops sending cannot hold the window's thread.
TEST_F(ReceptionTest, ALongDeliveryLeavesLaterBytesToTheNextOne) {
  std::string got;
  std::vector<bool> endedWithBytesWaiting;
  port_.OnRxChar = [&](TObject*, int) {
    while (port_.InputCount() > 0) {
      char byte;
      ASSERT_EQ(port_.Read(&byte, 1), 1);
      got.push_back(byte);
      if (got.size() == 1) {
        pty_.Write("second");
        ASSERT_TRUE(TerminalHolds(pty_.Slave(), 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a slow handler: past the slice
      }
    }
    int waiting = 0;
    ioctl(pty_.Slave(), FIONREAD, &waiting);
    endedWithBytesWaiting.push_back(waiting > 0);
  };
  port_.Open();
  pty_.Write("first");
  ASSERT_TRUE(WindowThread::RunUntil([&] { return got.size() >= 11; }));
  EXPECT_EQ(got, "firstsecond");
  EXPECT_EQ(endedWithBytesWaiting, (std::vector<bool>{true, false}));
}

// The window's thread may lose the processor for longer than a slice between
// a delivery's start and its first look (a loaded or a virtual machine). The
// delivery still takes what raised it, and only then leaves the rest to the
// next one: bytes left unseen in a full terminal buffer would wait for an
// arrival that never comes.
TEST_F(ReceptionTest, ADeliveryThatLostTheProcessorPastItsSliceStillTakesItsBytes) {
  serial_.ClockStepNs = 20'000'000;  // every look comes past the slice
  port_.Open();
  pty_.Write("first");
  ASSERT_TRUE(Receive(5)) << "received \"" << received_ << "\"";
  pty_.Write("second");
  ASSERT_TRUE(Receive(11)) << "received \"" << received_ << "\"";
  EXPECT_EQ(received_, "firstsecond");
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
