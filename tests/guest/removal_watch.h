#pragma once
// Watches a device node while its device is taken away: when the node went,
// and when a process let go of it. Linux frees a USB serial or ACM node's
// number only when the last descriptor on it closes, so a process that holds
// on makes the device come back under another name; an 8250 slot keeps its
// name, but its next user gets the old terminal, exclusive mode and all.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/guest/process_view.h"

class RemovalWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The node as it is now, held by the process.
  RemovalWatch(const char* node, pid_t holder) : node_(node), holder_(holder), file_(FileOf(node)) {}

  // Looks again; true once the node went and the holder let go of it.
  bool Poll() {
    const Clock::time_point now = Clock::now();
    // A removed 8250 slot gets a placeholder node at once: another file.
    if (!gone_ && FileOf(node_) != file_) gone_ = now;
    if (gone_ && !letGo_ && DescriptorsOn(holder_, file_).empty() && !HoldsFlock(holder_, file_)) letGo_ = now;
    return letGo_.has_value();
  }
  bool Gone() const { return gone_.has_value(); }
  // How long after the node went the holder let go, if it has.
  std::optional<std::chrono::milliseconds> LetGoAfter() const {
    if (!letGo_) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*letGo_ - *gone_);
  }
  // Looks again; true once the holder let go, or a second after the node
  // went: what a user can wait for.
  bool Settled() { return Poll() || (gone_ && Clock::now() - *gone_ > std::chrono::seconds(1)); }
  // What the holder still has of the removed node, for a report.
  std::string Held() const {
    return "descriptors: " + Joined(DescriptorsOn(holder_, file_)) +
           (HoldsFlock(holder_, file_) ? "; its flock is held" : "; no flock");
  }
  const NodeFile& File() const { return file_; }

 private:
  const std::string node_;
  const pid_t holder_;
  const NodeFile file_;
  std::optional<Clock::time_point> gone_;
  std::optional<Clock::time_point> letGo_;
};
