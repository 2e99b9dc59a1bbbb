/*
 * Turns request values into InSim packets and received packets into response values, by fixed byte
 * offsets. encode() visits the request variant, which picks the encodeOne overload for its type;
 * each overload fills the caller's buffer through a Writer and ends with finish(). decode() wraps
 * the bytes in a Reader, checks for a header, then switches on the type byte and checks the length
 * that type needs before reading its fields. No state is kept between calls, and a text too long
 * or a packet too short ends in an exception.
 */
#include "PacketCodec.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace PacketCodec {
namespace {

// Builds one outgoing packet in the buffer given, which it replaces; the Size byte is filled
// in by finish().
class Writer {
 public:
  // Zeroing the whole packet first means an unset byte goes out as 0 and a short text already has
  // its NUL. The length must be at least 4, as the header is written without a bounds check.
  Writer(std::vector<std::uint8_t>& bytes, PacketType type, std::uint8_t requestInfo,
         std::uint8_t fourth, std::size_t length)
      : bytes_(bytes) {
    bytes_.assign(length, 0);
    bytes_[1] = static_cast<std::uint8_t>(type);
    bytes_[2] = requestInfo;
    bytes_[3] = fourth;
  }

  void byte(std::size_t offset, std::uint8_t value) { bytes_.at(offset) = value; }

  // Low byte first: 0x1234 goes out as 0x34, 0x12.
  void word(std::size_t offset, std::uint16_t value) {
    bytes_.at(offset) = static_cast<std::uint8_t>(value & 0xFF);
    bytes_.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
  }

  // A fixed field of `size` bytes that must keep a terminating NUL.
  void text(std::size_t offset, std::size_t size, std::string_view value, const char* what) {
    // A value exactly as long as the field is refused too, since it would leave no NUL: a 16-byte
    // field takes 15 bytes.
    if (value.size() >= size) {
      throw std::invalid_argument(std::string(what) + " is " + std::to_string(value.size()) +
                                  " bytes long; at most " + std::to_string(size - 1) + " fit");
    }
    std::copy(value.begin(), value.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  // A variable text at the end of the packet: NUL-terminated, padded to a multiple of 4.
  void tail(std::size_t offset, std::size_t maxBytes, std::string_view value, const char* what) {
    if (value.size() > maxBytes) {
      throw std::invalid_argument(std::string(what) + " is " + std::to_string(value.size()) +
                                  " bytes long; at most " + std::to_string(maxBytes) + " fit");
    }
    // One byte more for the NUL, then rounded up: 5 bytes of text at offset 12 need 18 and get 20.
    std::size_t length = offset + value.size() + 1;
    length = (length + 3) / 4 * 4;
    // The packet can only grow here, and the added zeros serve as NUL and padding. Growing may
    // move the buffer, so the copy takes its iterators afterwards.
    bytes_.resize(std::max(length, bytes_.size()), 0);
    std::copy(value.begin(), value.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  // Size counts units of 4 bytes (44 bytes give 11), so this must come after tail() has settled
  // the length. If an encoder throws earlier, the buffer is left holding a half-built packet with
  // Size 0.
  void finish() { bytes_[0] = static_cast<std::uint8_t>(bytes_.size() / 4); }

 private:
  std::vector<std::uint8_t>& bytes_;
};

void encodeOne(const InitRequest& r, std::vector<std::uint8_t>& out) {
  Writer w(out, PacketType::INIT, r.requestInfo, 0, 44);
  w.word(4, r.udpPort);
  w.word(6, r.flags);
  w.byte(8, r.inSimVersion);
  w.byte(9, static_cast<std::uint8_t>(r.prefix));
  w.word(10, r.interval);
  w.text(12, 16, r.adminPassword, "The admin password");
  w.text(28, 16, r.programName, "The program name");
  w.finish();
}

void encodeOne(const TinyRequest& r, std::vector<std::uint8_t>& out) {
  Writer w(out, PacketType::TINY, r.requestInfo, static_cast<std::uint8_t>(r.subtype), 4);
  w.finish();
}

void encodeOne(const ButtonRequest& r, std::vector<std::uint8_t>& out) {
  Writer w(out, PacketType::BUTTON, r.requestInfo, r.connectionId, 12);
  w.byte(4, r.clickId);
  w.byte(5, r.instance);
  w.byte(6, r.style);
  w.byte(7, r.typeIn);
  w.byte(8, r.left);
  w.byte(9, r.top);
  w.byte(10, r.width);
  w.byte(11, r.height);
  w.tail(12, 240, r.text, "A button text");
  w.finish();
}

void encodeOne(const ButtonFunctionRequest& r, std::vector<std::uint8_t>& out) {
  Writer w(out, PacketType::BUTTON_FUNCTION, 0, static_cast<std::uint8_t>(r.subtype), 8);
  w.byte(4, r.connectionId);
  w.byte(5, r.clickId);
  w.byte(6, r.clickMax);
  w.finish();
}

void encodeOne(const MessageRequest& r, std::vector<std::uint8_t>& out) {
  Writer w(out, PacketType::MESSAGE_TYPE, 0, 0, 68);
  w.text(4, 64, r.message, "A message or command");
  w.finish();
}

void encodeOne(const MessageExtendedRequest& r, std::vector<std::uint8_t>& out) {
  Writer w(out, PacketType::MESSAGE_EXTENDED, 0, 0, 100);
  w.text(4, 96, r.message, "A long message");
  w.finish();
}

void encodeOne(const MessageToConnectionRequest& r, std::vector<std::uint8_t>& out) {
  Writer w(out, PacketType::MESSAGE_TO_CONNECTION, 0, r.sound, 8);
  // Only the low byte travels, so 255 and -1 both go out as 255. Bytes 5 to 7 stay 0.
  w.byte(4, static_cast<std::uint8_t>(r.connectionId & 0xFF));
  w.tail(8, 127, r.message, "A private message");
  w.finish();
}

// Reads one received packet; every access is checked against its length.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> packet) : packet_(packet) {}

  // decode() calls this before it reads a type's fields, because byte() and signedByte() index the
  // packet without a check of their own.
  void require(std::size_t length) const {
    if (packet_.size() < length) {
      throw MalformedPacket(toString(type()) + " packet of " + std::to_string(packet_.size()) +
                            " bytes is too short (at least " + std::to_string(length) +
                            " expected)");
    }
  }

  PacketType type() const { return static_cast<PacketType>(packet_[1]); }
  std::uint8_t requestInfo() const { return packet_[2]; }
  std::uint8_t byte(std::size_t offset) const { return packet_[offset]; }
  std::int8_t signedByte(std::size_t offset) const {
    return static_cast<std::int8_t>(packet_[offset]);
  }

  // A text field: up to its NUL, or to the field's end when it is full.
  std::string text(std::size_t offset, std::size_t size) const {
    // The field is clipped to what arrived: 96 bytes asked for at offset 8 of a 12-byte packet
    // become 4. The offset must not lie past the end, or the subtraction would wrap.
    const auto field = packet_.subspan(offset, std::min(size, packet_.size() - offset));
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
  }

  // A text running to the end of the packet.
  std::string tail(std::size_t offset) const { return text(offset, packet_.size() - offset); }

 private:
  std::span<const std::uint8_t> packet_;
};

}  // namespace

std::vector<std::uint8_t> encode(const InSimRequest& request) {
  std::vector<std::uint8_t> packet;
  encode(request, packet);
  return packet;
}

void encode(const InSimRequest& request, std::vector<std::uint8_t>& packet) {
  std::visit([&](const auto& r) { encodeOne(r, packet); }, request);
}

InSimResponse decode(std::span<const std::uint8_t> packet) {
  const Reader in(packet);
  in.require(HEADER_SIZE);
  switch (in.type()) {
    case PacketType::VERSION:
      in.require(20);
      return VersionResponse(in.requestInfo(), in.text(4, 8), in.text(12, 6), in.byte(18));
    case PacketType::TINY:
      // The header check is enough here: the subtype is the header's fourth byte.
      return TinyResponse(in.requestInfo(), static_cast<Tiny>(in.byte(3)));
    case PacketType::MESSAGE_OUT: {
      in.require(12);
      std::string text = in.tail(8);
      // Byte 7 is the number of bytes in front of the typed text: "Bob : hi" with 6 leaves "hi". A
      // count beyond the text leaves it empty.
      text.erase(0, std::min<std::size_t>(in.byte(7), text.size()));
      return MessageResponse(in.signedByte(4), in.byte(5), in.byte(6), std::move(text));
    }
    case PacketType::INSIM_INFO:
      in.require(8);
      return InSimInfoResponse(in.signedByte(4), in.byte(5), in.tail(8));
    case PacketType::BUTTON_CLICKED:
      in.require(8);
      return ButtonClickedResponse(in.requestInfo(), in.signedByte(3), in.byte(4), in.byte(6));
    case PacketType::BUTTON_TYPED:
      in.require(12);
      return ButtonTypeResponse(in.requestInfo(), in.signedByte(3), in.byte(4), in.text(8, 96));
    case PacketType::NEW_CONNECTION:
      in.require(56);
      return NewConnectionResponse(in.requestInfo(), in.signedByte(3), in.text(4, 24),
                                   in.text(28, 24), in.byte(52) != 0);
    case PacketType::CONNECTION_LEFT:
      in.require(8);
      return ConnectionLeaveResponse(in.signedByte(3), in.byte(4));
    default:
      // A type without a case is no error: its number and request info are passed on, and the rest
      // of the packet is dropped.
      return OtherResponse(in.type(), in.requestInfo());
  }
}

}  // namespace PacketCodec
