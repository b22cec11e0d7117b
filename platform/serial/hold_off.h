#pragma once
// The pace of the hold-off (reception.cpp, rule 3): how long the window's
// thread waits, after a delivery that took a few bytes, before it runs the
// delivery again, from what it took and over how long those bytes came. While
// deliveries stay few bytes apart the hold-off grows, at most doubling each
// time, towards what brings about TargetBytes a delivery, and never beyond
// LongestNs, so that no byte waits longer than a display frame or behind more
// than a few times TargetBytes. After a pause, or a delivery of many bytes, it
// starts short again: a device that begins to send fast after a quiet spell
// would otherwise fill a long hold-off.

#include <algorithm>
#include <cstddef>
#include <cstdint>

class HoldOffPace {
 public:
  static constexpr std::size_t FewBytes = 48;  // fewer than this is a few
  static constexpr std::size_t TargetBytes = 16;
  static constexpr std::int64_t ShortestNs = 2'000'000;
  // A display frame less the label's Early (frame_pacer.h): each delivery
  // then finds its frame open and is shown at once, and the time a byte
  // waits leaves a few milliseconds of a frame for a busy machine.
  static constexpr std::int64_t LongestNs = 11'000'000;
  static constexpr std::int64_t SlackNs = 2'000'000;  // the lateness that a steady pace may show

  // After a delivery that took `bytes`, which came over `spanNs`: the
  // hold-off to keep before listening again, or 0 for none.
  std::int64_t After(std::size_t bytes, std::int64_t spanNs) {
    if (bytes == 0 || bytes >= FewBytes) return last_ = 0;
    if (last_ == 0 || spanNs > 2 * last_ + SlackNs) return last_ = ShortestNs;  // a start, or after a pause
    const std::int64_t toTarget = spanNs * std::int64_t(TargetBytes) / std::int64_t(bytes);
    // In whole milliseconds, which is what the window's timers count in.
    return last_ = std::clamp(toTarget, ShortestNs, std::min(2 * last_, LongestNs)) / 1'000'000 * 1'000'000;
  }

 private:
  std::int64_t last_ = 0;
};
