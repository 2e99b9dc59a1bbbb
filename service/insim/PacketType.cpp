/*
 * Maps a packet type to its name for readable messages, falling back on its number for a byte
 * value no case lists.
 */
#include "PacketType.h"

std::string toString(PacketType type) {
  switch (type) {
    case PacketType::INIT:
      return "INIT";
    case PacketType::VERSION:
      return "VERSION";
    case PacketType::TINY:
      return "TINY";
    case PacketType::SMALL:
      return "SMALL";
    case PacketType::MESSAGE_OUT:
      return "MESSAGE_OUT";
    case PacketType::INSIM_INFO:
      return "INSIM_INFO";
    case PacketType::MESSAGE_TYPE:
      return "MESSAGE_TYPE";
    case PacketType::MESSAGE_TO_CONNECTION:
      return "MESSAGE_TO_CONNECTION";
    case PacketType::NEW_CONNECTION:
      return "NEW_CONNECTION";
    case PacketType::CONNECTION_LEFT:
      return "CONNECTION_LEFT";
    case PacketType::NEW_PLAYER:
      return "NEW_PLAYER";
    case PacketType::MESSAGE_EXTENDED:
      return "MESSAGE_EXTENDED";
    case PacketType::BUTTON_FUNCTION:
      return "BUTTON_FUNCTION";
    case PacketType::BUTTON:
      return "BUTTON";
    case PacketType::BUTTON_CLICKED:
      return "BUTTON_CLICKED";
    case PacketType::BUTTON_TYPED:
      return "BUTTON_TYPED";
  }
  // Reached only by values without a case, since each case returns: type 5 gives "UNKNOWN_5". The
  // cast is needed because std::to_string does not accept a scoped enum.
  return "UNKNOWN_" + std::to_string(static_cast<unsigned>(type));
}
