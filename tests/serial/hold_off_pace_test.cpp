// The pace of the watcher's hold-off, step by step through a device's life:
// what each delivery took and over how long, and the hold-off that follows.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/serial/hold_off.h"

namespace {

struct Step {
  const char* what;
  std::size_t bytes;
  double spanMs;
  double holdOffMs;
};

constexpr Step Life[] = {
    {"a delivery that took none waits for the next arrival", 0, 5, 0},
    {"the first byte after a quiet spell: short", 1, 1000, 2},
    {"a byte a hold-off: it doubles", 1, 2.1, 4},
    {"and doubles again", 1, 4.1, 8},
    {"never beyond the longest", 3, 8.2, 11},
    {"a steady 384 bytes a second stays there", 5, 11.3, 11},
    {"a pause: short again", 4, 40, 2},
    {"fast bytes: what brings about 16 a delivery, in whole ms", 12, 2.1, 2},
    {"many bytes at once: none", 48, 2, 0},
    {"a few after them: short", 1, 3, 2},
    {"3,840 a second", 9, 2.3, 4},
    {"at its pace", 16, 4.2, 4},
    {"10,000 a second: the shortest", 40, 4.1, 2},
};

TEST(HoldOffPaceTest, FollowsWhatTheDeliveriesTook) {
  HoldOffPace pace;
  for (const Step& step : Life) {
    const auto span = std::int64_t(step.spanMs * 1e6);
    EXPECT_EQ(double(pace.After(step.bytes, span)) / 1e6, step.holdOffMs) << step.what;
  }
}

}  // namespace
