#include "platform/forms/bus_probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t LineLimit = 16384;             // as the bus library's own login
constexpr std::uint32_t MessageLimit = 1024 * 1024;  // what is sent to a new connection is small
constexpr char OwnOrder = std::endian::native == std::endian::little ? 'l' : 'B';

enum : std::uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3 };
enum : std::uint8_t { NoAutoStart = 0x2 };
// The header fields that a call names and a reply is known by.
enum : std::uint8_t {
  PathField = 1,
  InterfaceField = 2,
  MemberField = 3,
  ReplySerialField = 5,
  DestinationField = 6,
  SignatureField = 8,
};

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

// Writing a message in our own byte order ------------------------------------

void Pad(std::string& buffer, std::size_t alignment) {
  buffer.append((alignment - buffer.size() % alignment) % alignment, '\0');
}

void PutWord(std::string& buffer, std::uint32_t value) {
  Pad(buffer, 4);
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  buffer.append(bytes, 4);
}

void PutString(std::string& buffer, std::string_view text) {
  PutWord(buffer, std::uint32_t(text.size()));
  buffer.append(text);
  buffer += '\0';
}

void PutSignature(std::string& buffer, std::string_view signature) {
  buffer += char(signature.size());
  buffer.append(signature);
  buffer += '\0';
}

void PutField(std::string& buffer, std::uint8_t code, char type, std::string_view value) {
  Pad(buffer, 8);
  buffer += char(code);
  PutSignature(buffer, std::string_view(&type, 1));
  if (type == 'g') {
    PutSignature(buffer, value);
  } else {
    PutString(buffer, value);
  }
}

std::string MethodCallMessage(unsigned serial, std::string_view destination, std::string_view path,
                              std::string_view interface, std::string_view member,
                              std::optional<std::string_view> argument) {
  std::string body;
  if (argument) PutString(body, *argument);
  std::string message{OwnOrder, char(MethodCall), char(NoAutoStart), 1};
  PutWord(message, std::uint32_t(body.size()));
  PutWord(message, serial);
  PutWord(message, 0);  // the fields' length, below
  const std::size_t fieldsStart = message.size();
  PutField(message, PathField, 'o', path);
  PutField(message, InterfaceField, 's', interface);
  PutField(message, MemberField, 's', member);
  PutField(message, DestinationField, 's', destination);
  if (argument) PutField(message, SignatureField, 'g', "s");
  const auto fieldsLength = std::uint32_t(message.size() - fieldsStart);
  std::memcpy(message.data() + 12, &fieldsLength, 4);
  Pad(message, 8);
  return message + body;
}

// Reading a message in either byte order, never past its end ---------------

class Reader {
 public:
  Reader(std::string_view message, std::size_t at) : message_(message), at_(at) {}

  bool Align(std::size_t alignment) {
    at_ += (alignment - at_ % alignment) % alignment;
    return at_ <= message_.size();
  }
  std::optional<std::uint32_t> Word() {
    if (!Align(4) || message_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, message_.data() + at_, 4);
    at_ += 4;
    return message_[0] == OwnOrder ? value : __builtin_bswap32(value);
  }
  std::optional<std::uint8_t> Byte() {
    if (at_ >= message_.size()) return std::nullopt;
    return std::uint8_t(message_[at_++]);
  }
  std::optional<std::string> Text(std::size_t length) {
    if (message_.size() - at_ < length + 1) return std::nullopt;
    std::string text(message_.substr(at_, length));
    at_ += length + 1;
    return text;
  }
  std::optional<std::string> String() {
    const auto length = Word();
    return length ? Text(*length) : std::nullopt;
  }
  std::optional<std::string> Signature() {
    const auto length = Byte();
    return length ? Text(*length) : std::nullopt;
  }
  std::size_t At() const { return at_; }

 private:
  std::string_view message_;
  std::size_t at_;
};

struct Header {
  std::uint8_t type = 0;
  std::uint32_t replySerial = 0;
  std::string signature;
};

// The header fields, as far as they can be read; a field of a type that no
// header field has ends the reading there.
Header ReadHeader(std::string_view message, std::size_t fieldsEnd) {
  Header header;
  header.type = std::uint8_t(message[1]);
  Reader reader(message.substr(0, fieldsEnd), 16);
  while (reader.Align(8) && reader.At() < fieldsEnd) {
    const auto code = reader.Byte();
    const auto type = reader.Signature();
    if (!code || !type || type->size() != 1) break;
    if ((*type)[0] == 'u') {
      const auto value = reader.Word();
      if (!value) break;
      if (*code == ReplySerialField) header.replySerial = *value;
    } else if ((*type)[0] == 's' || (*type)[0] == 'o') {
      if (!reader.String()) break;
    } else if ((*type)[0] == 'g') {
      const auto value = reader.Signature();
      if (!value) break;
      if (*code == SignatureField) header.signature = *value;
    } else {
      break;
    }
  }
  return header;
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

std::optional<BusProbe::Reply> BusProbe::Call(std::string_view destination, std::string_view path,
                                              std::string_view interface, std::string_view member,
                                              std::optional<std::string_view> argument) {
  if (fd_ < 0 || state_ == State::Refused) return std::nullopt;
  const unsigned serial = ++serial_;
  if (!Send(MethodCallMessage(serial, destination, path, interface, member, argument))) return std::nullopt;
  return ReplyTo(serial);
}

std::optional<BusProbe::Reply> BusProbe::ReplyTo(unsigned serial) {
  while (true) {
    // Whole messages first; signals and others' replies are passed over.
    while (received_.size() >= 16) {
      if (received_[0] != 'l' && received_[0] != 'B') return Garbled();
      Reader fixed(received_, 4);
      const std::uint32_t bodyLength = fixed.Word().value_or(0);
      fixed.Word();  // its serial
      const std::uint32_t fieldsLength = fixed.Word().value_or(0);
      if (bodyLength > MessageLimit || fieldsLength > MessageLimit) return Garbled();
      const std::size_t fieldsEnd = 16 + std::size_t(fieldsLength);
      const std::size_t bodyStart = (fieldsEnd + 7) / 8 * 8;
      const std::size_t size = bodyStart + bodyLength;
      if (received_.size() < size) break;
      const std::string message = received_.substr(0, size);
      received_.erase(0, size);
      const Header header = ReadHeader(message, fieldsEnd);
      if ((header.type != MethodReturn && header.type != Error) || header.replySerial != serial) continue;
      Reply reply;
      reply.error = header.type == Error;
      reply.signature = header.signature;
      Reader body(message, bodyStart);
      if (reply.signature.starts_with('s')) {
        reply.text = body.String().value_or(std::string());
      } else if (reply.signature.starts_with('b')) {
        reply.truth = body.Word().value_or(0) != 0;
      }
      return reply;
    }
    if (!Receive()) return std::nullopt;
  }
}

std::optional<BusProbe::Reply> BusProbe::Garbled() {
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
