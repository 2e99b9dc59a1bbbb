#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "InSimNumbers.h"

// Every InSim layout the driver reads or writes, with the offsets of the protocol notes,
// and nothing else. Writers append to a buffer so that many packets leave in one write.
namespace insim {

using Bytes = std::vector<std::uint8_t>;
using Packet = std::span<const std::uint8_t>;

using namespace insimnumbers;

// A user connection on a simulated host, as IS_NCN reports it.
struct Connection {
  std::uint8_t ucid = 0;
  std::string username;
  std::string playerName;
  bool admin = false;
};

inline Type typeOf(Packet packet) {
  return static_cast<Type>(packet[1]);
}
inline std::uint8_t requestInfoOf(Packet packet) {
  return packet[2];
}
// The fourth header byte: TINY's subtype, BTN's UCID, ...
inline std::uint8_t fourthByteOf(Packet packet) {
  return packet[3];
}

void appendVersion(Bytes& out, std::uint8_t requestInfo);
void appendTiny(Bytes& out, std::uint8_t requestInfo, TinySubtype subtype);
void appendNewConnection(Bytes& out, std::uint8_t requestInfo, const Connection& connection,
                         std::uint8_t total);
// IS_MSO of a hidden prefixed message (UserType 2): the player's name part, then the
// typed text, which TextStart points at.
void appendPrefixedChat(Bytes& out, const Connection& sender, std::string_view typed);

// IS_BTC: a left click of a connection on one of its buttons.
void appendButtonClick(Bytes& out, std::uint8_t ucid, std::uint8_t clickId);

// IS_MST's message, up to its NUL.
std::string_view hostCommandText(Packet mst);
// The number a relayed command ends with (after its last space), which tells the benchmark's
// commands apart; none when the message ends otherwise.
std::optional<std::size_t> commandSequence(Packet mst);
// IS_BFN: whether it clears every button of a connection, and that connection.
bool isClearAll(Packet bfn);
std::uint8_t buttonFunctionConnection(Packet bfn);
// IS_BTN's UCID.
std::uint8_t buttonConnection(Packet btn);

}  // namespace insim
