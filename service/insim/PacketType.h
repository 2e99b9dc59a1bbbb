#pragma once

#include <cstdint>
#include <string>

// The kind of an InSim packet, numbered as on the wire. Any byte value is a valid
// PacketType: a packet of a type we do not know keeps its number.
enum class PacketType : std::uint8_t {
  INIT = 1,
  VERSION = 2,
  TINY = 3,
  SMALL = 4,
  MESSAGE_OUT = 11,
  INSIM_INFO = 12,
  MESSAGE_TYPE = 13,
  MESSAGE_TO_CONNECTION = 14,
  NEW_CONNECTION = 18,
  CONNECTION_LEFT = 19,
  NEW_PLAYER = 21,
  MESSAGE_EXTENDED = 39,
  BUTTON_FUNCTION = 42,
  BUTTON = 45,
  BUTTON_CLICKED = 46,
  BUTTON_TYPED = 47,
};

// "MESSAGE_OUT", ..., or "UNKNOWN_<number>" for a type not listed above.
std::string toString(PacketType type);

// Subtypes of IS_TINY.
enum class Tiny : std::uint8_t {
  NONE = 0,
  VERSION = 1,
  CLOSE = 2,
  PING = 3,
  REPLY = 4,
  ALL_CONNECTIONS = 13,
  ALL_PLAYERS = 14,
};

// Subtypes of IS_BFN.
enum class ButtonSubtype : std::uint8_t {
  DELETE_BUTTON = 0,  // not DELETE: Windows headers define that as a macro
  CLEAR = 1,
  USER_CLEAR = 2,
  REQUEST = 3,
};
