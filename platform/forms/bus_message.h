#pragma once
// The D-Bus messages that a probe of a bus writes and reads: method calls
// with no argument or one string, and the replies to them, read as far as a
// first argument that is a string or a truth value. Every length is checked
// against what has arrived.

#include <optional>
#include <string>
#include <string_view>

struct BusReply {
  bool error = false;
  std::string signature;
  std::string text;    // the first argument, where it is a string
  bool truth = false;  // the first argument, where it is a truth value
};

// A method call that does not start its service, in our own byte order.
std::string BusMethodCall(unsigned serial, std::string_view destination, std::string_view path,
                          std::string_view interface, std::string_view member,
                          std::optional<std::string_view> argument);

// Takes the whole messages at the front of what was received, passing over
// signals and other replies, up to the reply to that serial. Nothing yet
// when it has not come whole; garbled is set when the bytes are no messages
// (or one larger than anything a bus sends a new connection).
std::optional<BusReply> TakeReplyTo(std::string& received, unsigned serial, bool& garbled);
