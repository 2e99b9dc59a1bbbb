#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "PacketType.h"

// Requests the service sends to an LFS host. Plain values: the codec alone knows how
// each one is laid out on the wire.

// IS_ISI: opens the session.
struct InitRequest {
  // The longest admin password the packet holds.
  static constexpr std::size_t MAX_PASSWORD_LENGTH = 15;

  std::uint8_t requestInfo = 1;  // non-zero: the host answers with IS_VER
  std::uint16_t udpPort = 0;
  std::uint16_t flags = 0;
  std::uint8_t inSimVersion = 10;
  char prefix = '$';
  std::uint16_t interval = 0;
  std::string adminPassword;  // at most 15 bytes
  std::string programName;    // at most 15 bytes
};

// IS_TINY
struct TinyRequest {
  Tiny subtype = Tiny::NONE;
  std::uint8_t requestInfo = 0;
};

// IS_BTN: every field as it goes on the wire.
struct ButtonRequest {
  std::uint8_t requestInfo = 0;
  std::uint8_t connectionId = 0;
  std::uint8_t clickId = 0;
  std::uint8_t instance = 0;
  std::uint8_t style = 0;
  std::uint8_t typeIn = 0;
  std::uint8_t left = 0;
  std::uint8_t top = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::string text;  // at most 240 bytes
};

// IS_BFN
struct ButtonFunctionRequest {
  ButtonSubtype subtype = ButtonSubtype::CLEAR;
  std::uint8_t connectionId = 0;
  std::uint8_t clickId = 0;
  std::uint8_t clickMax = 0;
};

// IS_MST: a message or a /command typed as the host; at most 63 bytes.
struct MessageRequest {
  std::string message;
};

// IS_MSX: a longer message, never run as a command; at most 95 bytes.
struct MessageExtendedRequest {
  std::string message;
};

// IS_MTC: a message shown to one connection (255: everyone); at most 127 bytes.
struct MessageToConnectionRequest {
  std::int32_t connectionId = 0;
  std::string message;
  std::uint8_t sound = 0;
};

using InSimRequest =
    std::variant<InitRequest, TinyRequest, ButtonRequest, ButtonFunctionRequest, MessageRequest,
                 MessageExtendedRequest, MessageToConnectionRequest>;
