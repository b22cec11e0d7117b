#pragma once
// The component with the program's settings on one of the guest's devices,
// the test's thread as the window's thread, and the program's receive loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "platform/serial/com_port.h"
#include "tests/guest/far_end.h"
#include "tests/guest/guest_devices.h"
#include "tests/guest/guest_host.h"
#include "tests/support/thread_list.h"
#include "tests/support/window_thread.h"

// A test's name for the device it runs on.
inline std::string DeviceTestName(const ::testing::TestParamInfo<GuestDevice>& info) {
  return info.param.host != nullptr ? info.param.host : "gadget";
}

class RealDriverTest : public ::testing::TestWithParam<GuestDevice> {
 protected:
  RealDriverTest() {
    port_.Port = GetParam().port;
    port_.BaudRate = TBaudRate::br38400;
    port_.OnRxChar = [this](TObject*, int) {
      ++raised_;
      do {
        std::uint8_t byte;
        if (port_.InputCount() > 0 && port_.Read(&byte, 1) == 1) received_.push_back(static_cast<char>(byte));
      } while (port_.InputCount() != 0);
    };
  }
  ~RealDriverTest() override { port_.OnRxChar = nullptr; }
  void SetUp() override { ASSERT_EQ(MakeReady(GetParam()), ""); }

  // Bytes an earlier case had sent may still be on their way through the
  // emulated device (or come in when it is plugged back): they belong to that
  // case, so wait for a quiet line, and forget them.
  void AwaitQuietLine() {
    auto heard = std::chrono::steady_clock::now();
    std::size_t before = received_.size();
    WindowThread::RunUntil(
        [&] {
          if (received_.size() != before) {
            before = received_.size();
            heard = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - heard > std::chrono::milliseconds(500);
        },
        std::chrono::seconds(20));
    received_.clear();
  }

  // Has the far end send count bytes and receives them, byte-exact.
  void ReceiveFromFarEnd(bool paced, std::size_t count, unsigned seed) {
    AwaitQuietLine();
    farEnd_.Send(paced, count, seed);
    EXPECT_TRUE(WindowThread::RunUntil([&] { return farEnd_.Done() && received_.size() >= count; },
                                       std::chrono::seconds(60)))
        << "received " << received_.size() << " of " << count << ", far end: " << farEnd_.Result();
    EXPECT_EQ(farEnd_.Result(), "sent " + std::to_string(count));
    EXPECT_EQ(farEnd_.Heard(), 0u) << "bytes went out to the device";
    ASSERT_EQ(received_.size(), count);
    const std::string expected = Pattern(seed, count);
    const auto mismatch = std::mismatch(received_.begin(), received_.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == received_.end())
        << "first difference at byte " << (mismatch.first - received_.begin());
  }

  WindowThread window_;
  const std::set<std::string> threadsBefore_ = ThreadsAtRest();
  TComPort port_;
  FarEnd farEnd_{GetParam().host};
  std::string received_;
  int raised_ = 0;
};
