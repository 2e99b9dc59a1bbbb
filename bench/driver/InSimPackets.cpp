/*
 * Encodes and decodes InSim packets at fixed byte offsets. Writers call startPacket() to append a
 * zeroed packet with its four header bytes and then set what differs from zero, so padding and
 * unused fields need no code. Readers take one whole packet, as PacketReader cuts it, and return
 * views or values without changing it.
 */
#include "InSimPackets.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace insim {

namespace {

constexpr std::size_t VERSION_SIZE = 20;
constexpr std::size_t NEW_CONNECTION_SIZE = 56;
constexpr std::size_t CHAT_HEADER_SIZE = 8;
constexpr std::size_t CHAT_TEXT_MAX = 128;  // NUL included
constexpr std::size_t NAME_FIELD_SIZE = 24;
constexpr std::uint8_t USER_PREFIX = 2;
constexpr std::uint8_t REMOTE_CONNECTION = 4;

// Room for one packet at the end of `out`, zeroed, with its header written.
std::uint8_t* startPacket(Bytes& out, std::size_t size, Type type, std::uint8_t requestInfo,
                          std::uint8_t fourth) {
  const std::size_t start = out.size();
  out.resize(start + size, 0);
  // Points into the buffer, so it is good only until the next append, which may move the bytes.
  std::uint8_t* packet = out.data() + start;
  // The size byte counts units of four: 56 bytes are written as 14. Sizes must therefore be
  // multiples of four, up to 1020.
  packet[0] = static_cast<std::uint8_t>(size / 4);
  packet[1] = type;
  packet[2] = requestInfo;
  packet[3] = fourth;
  return packet;
}

// A fixed text field; a text longer than the field fills it without a NUL.
void putText(std::uint8_t* field, std::size_t fieldSize, std::string_view text) {
  std::copy_n(text.begin(), std::min(fieldSize, text.size()), field);
}

}  // namespace

void appendVersion(Bytes& out, std::uint8_t requestInfo) {
  std::uint8_t* packet = startPacket(out, VERSION_SIZE, ISP_VER, requestInfo, 0);
  putText(packet + 4, 8, "0.7F");
  putText(packet + 12, 6, "S3");
  packet[18] = INSIM_VERSION;
}

void appendTiny(Bytes& out, std::uint8_t requestInfo, TinySubtype subtype) {
  startPacket(out, HEADER_SIZE, ISP_TINY, requestInfo, subtype);
}

void appendNewConnection(Bytes& out, std::uint8_t requestInfo, const Connection& connection,
                         std::uint8_t total) {
  std::uint8_t* packet =
      startPacket(out, NEW_CONNECTION_SIZE, ISP_NCN, requestInfo, connection.ucid);
  // Offering one byte less than the field keeps its last byte zero as the NUL: a name of 30 bytes
  // is cut to 23.
  putText(packet + 4, NAME_FIELD_SIZE - 1, connection.username);
  putText(packet + 28, NAME_FIELD_SIZE - 1, connection.playerName);
  packet[52] = connection.admin ? 1 : 0;
  packet[53] = total;
  packet[54] = REMOTE_CONNECTION;
}

void appendPrefixedChat(Bytes& out, const Connection& sender, std::string_view typed) {
  const std::string namePart = sender.playerName + " ^7: ";
  const std::size_t textLength = namePart.size() + typed.size();
  // The NUL takes one of the 128 bytes, so 127 are left for name part and text together. The check
  // comes before startPacket(), so a refused line leaves the buffer as it was.
  if (textLength + 1 > CHAT_TEXT_MAX) {
    throw std::invalid_argument("chat line too long for IS_MSO");
  }
  // Text and NUL are rounded up to a multiple of four: 15 bytes of text need 16, 16 bytes need 20,
  // which makes packets of 24 and 28 bytes.
  const std::size_t size = CHAT_HEADER_SIZE + (textLength + 1 + 3) / 4 * 4;
  std::uint8_t* packet = startPacket(out, size, ISP_MSO, 0, 0);
  packet[4] = sender.ucid;
  packet[6] = USER_PREFIX;
  // Counted from the start of the text, not of the packet. The limit above keeps it within a byte.
  packet[7] = static_cast<std::uint8_t>(namePart.size());
  putText(packet + CHAT_HEADER_SIZE, namePart.size(), namePart);
  putText(packet + CHAT_HEADER_SIZE + namePart.size(), typed.size(), typed);
}

void appendButtonClick(Bytes& out, std::uint8_t ucid, std::uint8_t clickId) {
  std::uint8_t* packet = startPacket(out, 8, ISP_BTC, 2, ucid);
  packet[4] = clickId;
}

std::string_view hostCommandText(Packet mst) {
  const auto text = mst.subspan(HEADER_SIZE);
  // If there is no NUL, the text runs to the end of the packet. The view returned points into the
  // packet's own bytes and lasts no longer than they do.
  const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(end - text.begin())};
}

std::optional<std::size_t> commandSequence(Packet mst) {
  const auto text = hostCommandText(mst);
  // A text ending in " 42" gives 42. No space, no digit right after the last space or a number too
  // large for the type gives none.
  const auto space = text.rfind(' ');
  std::size_t sequence = 0;
  if (space == std::string_view::npos ||
      std::from_chars(text.data() + space + 1, text.data() + text.size(), sequence).ec !=
          std::errc()) {
    return std::nullopt;
  }
  return sequence;
}

bool isClearAll(Packet bfn) {
  return bfn.size() >= 8 && bfn[3] == BFN_CLEAR;
}

std::uint8_t buttonFunctionConnection(Packet bfn) {
  // A packet too short to hold the field gives 0 instead of a read past its end.
  return bfn.size() >= 8 ? bfn[4] : 0;
}

std::uint8_t buttonConnection(Packet btn) {
  return btn[3];
}

}  // namespace insim
