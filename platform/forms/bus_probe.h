#pragma once
// A D-Bus connection that never waits past its deadline: for asking a bus
// whether it answers at all, where a bus that accepts a connection and then
// says nothing would hold the toolkit's own connection for ever. It speaks
// only what that question needs: unix sockets, the EXTERNAL login, and the
// messages of bus_message.h.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/forms/bus_message.h"

class BusProbe {
 public:
  using Clock = std::chrono::steady_clock;

  enum class State {
    Refused,    // refused or dropped at once, or no unix socket to try: the bus library fails as fast
    Silent,     // connected, and the bus did not answer by the deadline
    Answering,  // logged in and said hello
  };

  // Connects to the first unix socket of the address that takes the
  // connection, logs in as this user and says hello, all by the deadline.
  BusProbe(std::string_view address, Clock::time_point deadline);
  ~BusProbe();
  BusProbe(const BusProbe&) = delete;
  BusProbe& operator=(const BusProbe&) = delete;

  State Result() const { return state_; }

  // Calls a method without starting its service; nothing when the bus is not
  // answering or no reply came by the deadline (the bus then counts as
  // silent). An error is a reply too.
  std::optional<BusReply> Call(std::string_view destination, std::string_view path, std::string_view interface,
                               std::string_view member, std::optional<std::string_view> argument = {});

 private:
  bool Connect(std::string_view address);
  bool LogIn();
  bool Send(const std::string& bytes);
  // Reads more of what the bus sends, by the deadline.
  bool Receive();
  std::optional<BusReply> ReplyTo(unsigned serial);
  std::optional<BusReply> Garbled();
  bool TimedOut();

  Clock::time_point deadline_;
  int fd_ = -1;
  State state_ = State::Refused;
  unsigned serial_ = 0;
  std::string received_;
};
