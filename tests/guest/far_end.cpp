#include "tests/guest/far_end.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "tests/guest/gadget.h"
#include "tests/guest/guest_host.h"

FarEnd::FarEnd(const char* host) : host_(host) {}

FarEnd::~FarEnd() {
  // The thread uses sender_, so it is joined before the sender goes.
  EndPull();
  sender_.reset();
}

void FarEnd::Request(const std::string& line) {
  done_ = false;
  result_.clear();
  Host::Instance().Request(line);
}

void FarEnd::Send(bool paced, std::size_t count, unsigned seed) {
  if (host_ != nullptr) {
    return Request(std::string("send ") + host_ + (paced ? " paced " : " flood ") + std::to_string(count) + " " +
                   std::to_string(seed));
  }
  EndPull();
  sender_ = std::make_unique<GadgetSender>(count, seed, paced);
  done_ = false;
}

void FarEnd::SendAndPull(std::size_t after, std::size_t count, unsigned seed) {
  if (host_ != nullptr) {
    return Request(std::string("unplug ") + host_ + " " + std::to_string(after) + " " + std::to_string(count) +
                   " " + std::to_string(seed));
  }
  EndPull();
  sender_ = std::make_unique<GadgetSender>(count, seed, true);
  done_ = false;
  pulled_ = false;
  // Another thread pulls it: the module's removal returns only once the
  // sender has let go of the device end, which it does when that hangs up.
  puller_ = std::thread([this, after] {
    // Done() also ends the wait, or an `after` of 5000 with a count of 3000 would never be
    // reached.
    while (sender_->Written() < after && !sender_->Done())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Stored before pulled_ is set, so that Done() reads the text only once it is complete.
    pullFailure_ = UnplugGadget();
    pulled_ = true;
  });
}

void FarEnd::PlugBack() {
  if (host_ != nullptr) return Request(std::string("plug ") + host_);
  const std::string failed = PlugGadget();
  result_ = failed.empty() ? "plugged" : "refused: " + failed;
  done_ = true;
}

void FarEnd::Break() { Request(std::string("break ") + host_); }

void FarEnd::EndPull() {
  if (puller_.joinable()) puller_.join();
}

bool FarEnd::Done() {
  if (done_) return true;
  if (host_ != nullptr) {
    done_ = Host::Instance().TryReply(result_);
    // Cuts the host's details off, so both kinds of device give the same result.
    if (done_ && result_.starts_with("plugged ")) result_ = "plugged";
  } else if (puller_.joinable()) {
    done_ = pulled_ && sender_->Done();
    if (done_) {
      EndPull();
      result_ = pullFailure_.empty() ? "unplugged " + std::to_string(sender_->Written()) : pullFailure_;
    }
  } else if (sender_ != nullptr) {
    done_ = sender_->Done();
    if (done_) result_ = "sent " + std::to_string(sender_->Written());
  }
  return done_;
}

std::size_t FarEnd::Heard() {
  if (host_ == nullptr) return sender_ != nullptr ? sender_->Finish() : 0;
  Host::Instance().Request(std::string("heard ") + host_);
  const std::string reply = Host::Instance().Reply();
  constexpr std::string_view prefix = "heard ";
  std::size_t count = 0;
  // "heard 12" gives 12. Any other reply fails the test and returns a count that no expected value
  // matches.
  if (!reply.starts_with(prefix) ||
      std::from_chars(reply.data() + prefix.size(), reply.data() + reply.size(), count).ec != std::errc()) {
    ADD_FAILURE() << "host: " << reply;
    return SIZE_MAX;
  }
  return count;
}
