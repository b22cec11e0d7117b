#include "platform/forms/bus_probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/forms/bus_message.h"

namespace {

constexpr std::size_t LineLimit = 16384;  // as the bus library's own login

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2f" and the like, as bus addresses escape their values.
std::string Unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 && HexDigit(value[i + 2]) >= 0) {
      out += char(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

BusProbe::BusProbe(std::string_view address, Clock::time_point deadline) : deadline_(deadline) {
  if (!Connect(address)) return;
  state_ = State::Silent;
  if (!LogIn()) return;
  if (Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")) {
    state_ = State::Answering;
  }
}

BusProbe::~BusProbe() {
  if (fd_ >= 0) close(fd_);
}

bool BusProbe::Connect(std::string_view address) {
  // Entries are tried in order, as the bus library tries them.
  while (!address.empty()) {
    const auto end = address.find(';');
    const std::string_view entry = address.substr(0, end);
    address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
    if (!entry.starts_with("unix:")) continue;
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::string path;
    for (std::string_view options = entry.substr(5); !options.empty();) {
      const auto comma = options.find(',');
      const std::string_view option = options.substr(0, comma);
      options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
      if (option.starts_with("path=")) path = Unescaped(option.substr(5));
      if (option.starts_with("abstract=")) path = '\0' + Unescaped(option.substr(9));
    }
    if (path.empty() || path.size() > sizeof(name.sun_path)) continue;
    std::memcpy(name.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&name), length) == 0) {
      fd_ = fd;
      return true;
    }
    const int error = errno;
    if (error == EAGAIN || error == EINPROGRESS) {
      // A listener whose queue is full: the bus library would wait for it.
      fd_ = fd;
      state_ = State::Silent;
      return false;
    }
    close(fd);
  }
  return false;
}

bool BusProbe::LogIn() {
  const std::string uid = std::to_string(getuid());
  std::string hex;
  for (const char c : uid) {
    static constexpr char Digits[] = "0123456789abcdef";
    hex += Digits[static_cast<unsigned char>(c) >> 4];
    hex += Digits[static_cast<unsigned char>(c) & 0xF];
  }
  if (!Send(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n")) return false;
  std::size_t end;
  while ((end = received_.find("\r\n")) == std::string::npos) {
    if (received_.size() > LineLimit) {
      state_ = State::Refused;  // as the bus library refuses it
      return false;
    }
    if (!Receive()) return false;
  }
  const bool accepted = received_.starts_with("OK ");
  received_.erase(0, end + 2);
  if (!accepted) {
    state_ = State::Refused;  // the bus library gives up as fast
    return false;
  }
  return Send("BEGIN\r\n");
}

std::optional<BusReply> BusProbe::Call(std::string_view destination, std::string_view path,
                                       std::string_view interface, std::string_view member,
                                       std::optional<std::string_view> argument) {
  if (fd_ < 0 || state_ == State::Refused) return std::nullopt;
  const unsigned serial = ++serial_;
  if (!Send(BusMethodCall(serial, destination, path, interface, member, argument))) return std::nullopt;
  return ReplyTo(serial);
}

std::optional<BusReply> BusProbe::ReplyTo(unsigned serial) {
  while (true) {
    bool garbled = false;
    if (auto reply = TakeReplyTo(received_, serial, garbled)) return reply;
    if (garbled) return Garbled();
    if (!Receive()) return std::nullopt;
  }
}

std::optional<BusReply> BusProbe::Garbled() {
  state_ = State::Refused;  // the bus library drops such a connection at once
  return std::nullopt;
}

bool BusProbe::Send(const std::string& bytes) {
  std::string_view left = bytes;
  while (!left.empty()) {
    const ssize_t sent = send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      left.remove_prefix(std::size_t(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN) {
      state_ = State::Refused;  // hung up: the bus library fails as fast
      return false;
    }
    pollfd writable{fd_, POLLOUT, 0};
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left_ms <= 0 || poll(&writable, 1, int(left_ms)) == 0) return TimedOut();
  }
  return true;
}

bool BusProbe::TimedOut() {
  state_ = State::Silent;
  return false;
}

bool BusProbe::Receive() {
  while (true) {
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left_ms <= 0) return TimedOut();
    pollfd readable{fd_, POLLIN, 0};
    const int ready = poll(&readable, 1, int(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return TimedOut();
    if (ready < 0) return false;
    char chunk[4096];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      received_.append(chunk, std::size_t(got));
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    state_ = State::Refused;  // hung up: the bus library fails as fast
    return false;
  }
}
