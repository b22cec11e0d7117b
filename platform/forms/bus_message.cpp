#include "platform/forms/bus_message.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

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

std::string BusMethodCall(unsigned serial, std::string_view destination, std::string_view path,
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

std::optional<BusReply> TakeReplyTo(std::string& received, unsigned serial, bool& garbled) {
  garbled = false;
  while (received.size() >= 16) {
    if (received[0] != 'l' && received[0] != 'B') {
      garbled = true;
      return std::nullopt;
    }
    Reader fixed(received, 4);
    const std::uint32_t bodyLength = fixed.Word().value_or(0);
    fixed.Word();  // its serial
    const std::uint32_t fieldsLength = fixed.Word().value_or(0);
    if (bodyLength > MessageLimit || fieldsLength > MessageLimit) {
      garbled = true;
      return std::nullopt;
    }
    const std::size_t fieldsEnd = 16 + std::size_t(fieldsLength);
    const std::size_t bodyStart = (fieldsEnd + 7) / 8 * 8;
    const std::size_t size = bodyStart + bodyLength;
    if (received.size() < size) break;
    const std::string message = received.substr(0, size);
    received.erase(0, size);
    const Header header = ReadHeader(message, fieldsEnd);
    if ((header.type != MethodReturn && header.type != Error) || header.replySerial != serial) continue;
    BusReply reply;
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
  return std::nullopt;
}
