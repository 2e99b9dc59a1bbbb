/*
 * Defines the values that decoding a received packet produces. Each class derives from
 * ResponseHeader and, except for OtherResponse, fixes its own packet type in its constructor; the
 * fields are then read through const getters. The variant holds the objects by value, so no
 * virtual destructor is needed, and getPacketType() reads the shared header whichever alternative
 * is held. VersionResponse comes first and has no default constructor, so an InSimResponse cannot
 * be default-constructed; SimpleClient therefore keeps one in a std::optional until decode() has
 * filled it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "PacketType.h"

// Packets received from an LFS host: plain values, one class a packet type the service reads,
// held in the InSimResponse variant below and handled with std::visit. The codec alone knows
// how each one is laid out on the wire.

// The header every packet starts with: its type and its request info.
class ResponseHeader {
 public:
  // Classes for a known type pass a constant here; OtherResponse inherits this constructor and
  // takes the number found in the packet.
  ResponseHeader(PacketType type, std::uint8_t requestInfo)
      : type_(type), requestInfo_(requestInfo) {}

  PacketType getPacketType() const { return type_; }
  std::uint8_t getRequestInfo() const { return requestInfo_; }

 private:
  PacketType type_;
  std::uint8_t requestInfo_;
};

// A packet of a type the service does not read (IS_NPL, IS_SMALL, ...): its number is kept.
class OtherResponse : public ResponseHeader {
 public:
  using ResponseHeader::ResponseHeader;
};

// IS_VER
class VersionResponse : public ResponseHeader {
 public:
  VersionResponse(std::uint8_t requestInfo, std::string version, std::string product,
                  std::uint8_t inSimVersion)
      : ResponseHeader(PacketType::VERSION, requestInfo),
        version_(std::move(version)),
        product_(std::move(product)),
        inSimVersion_(inSimVersion) {}

  // The reference points into this response and lasts only as long as it does: a listener that
  // needs the text after packetReceived() returns must copy it. The same holds for the other
  // string getters here.
  const std::string& getVersion() const { return version_; }
  const std::string& getProduct() const { return product_; }
  std::uint8_t getInSimVersion() const { return inSimVersion_; }

 private:
  std::string version_;
  std::string product_;
  std::uint8_t inSimVersion_;
};

// IS_TINY
class TinyResponse : public ResponseHeader {
 public:
  // decode() casts the subtype straight from a byte, so it may hold a number that Tiny does not
  // list.
  TinyResponse(std::uint8_t requestInfo, Tiny subtype)
      : ResponseHeader(PacketType::TINY, requestInfo), subtype_(subtype) {}

  Tiny getSubtype() const { return subtype_; }

 private:
  Tiny subtype_;
};

// IS_MSO
class MessageResponse : public ResponseHeader {
 public:
  // The request info becomes 0 whatever the packet carried. The message must come in with the
  // sender's name already cut off, as decode() does.
  MessageResponse(std::int8_t connectionId, std::uint8_t playerId, std::uint8_t userType,
                  std::string message)
      : ResponseHeader(PacketType::MESSAGE_OUT, 0),
        connectionId_(connectionId),
        playerId_(playerId),
        userType_(userType),
        message_(std::move(message)) {}

  // The wire byte read as signed, so 255 becomes -1. ButtonRequest holds its id unsigned, where -1
  // converts back to 255.
  std::int8_t getConnectionId() const { return connectionId_; }
  std::uint8_t getPlayerId() const { return playerId_; }
  std::uint8_t getUserType() const { return userType_; }
  // The typed text, without the sender's name in front of it.
  const std::string& getMessage() const { return message_; }

 private:
  std::int8_t connectionId_;
  std::uint8_t playerId_;
  std::uint8_t userType_;
  std::string message_;
};

// IS_III: a message a user typed as "/i TEXT", which the host shows nobody and hands to its
// InSim programs only.
class InSimInfoResponse : public ResponseHeader {
 public:
  // As in MessageResponse, the request info is fixed at 0, not taken from the packet.
  InSimInfoResponse(std::int8_t connectionId, std::uint8_t playerId, std::string message)
      : ResponseHeader(PacketType::INSIM_INFO, 0),
        connectionId_(connectionId),
        playerId_(playerId),
        message_(std::move(message)) {}

  std::int8_t getConnectionId() const { return connectionId_; }
  std::uint8_t getPlayerId() const { return playerId_; }
  // The text after "/i ".
  const std::string& getMessage() const { return message_; }

 private:
  std::int8_t connectionId_;
  std::uint8_t playerId_;
  std::string message_;
};

// IS_BTC
class ButtonClickedResponse : public ResponseHeader {
 public:
  // These are bits of the flags byte, so they are tested with a mask, not by equality.
  static constexpr std::uint8_t LEFT_CLICK = 1;
  static constexpr std::uint8_t RIGHT_CLICK = 2;

  ButtonClickedResponse(std::uint8_t requestInfo, std::int8_t connectionId, std::uint8_t clickId,
                        std::uint8_t flags)
      : ResponseHeader(PacketType::BUTTON_CLICKED, requestInfo),
        connectionId_(connectionId),
        clickId_(clickId),
        flags_(flags) {}

  std::int8_t getConnectionId() const { return connectionId_; }
  std::uint8_t getClickId() const { return clickId_; }
  std::uint8_t getFlags() const { return flags_; }
  // Looks at one bit and ignores the others: flags 3 give true, flags 1 give false.
  bool isRightClick() const { return (flags_ & RIGHT_CLICK) != 0; }

 private:
  std::int8_t connectionId_;
  std::uint8_t clickId_;
  std::uint8_t flags_;
};

// IS_BTT
class ButtonTypeResponse : public ResponseHeader {
 public:
  // From decode() the text ends at its first NUL, after 96 bytes or at the packet's end, whichever
  // comes first.
  ButtonTypeResponse(std::uint8_t requestInfo, std::int8_t connectionId, std::uint8_t clickId,
                     std::string text)
      : ResponseHeader(PacketType::BUTTON_TYPED, requestInfo),
        connectionId_(connectionId),
        clickId_(clickId),
        text_(std::move(text)) {}

  std::int8_t getConnectionId() const { return connectionId_; }
  std::uint8_t getClickId() const { return clickId_; }
  const std::string& getText() const { return text_; }

 private:
  std::int8_t connectionId_;
  std::uint8_t clickId_;
  std::string text_;
};

// IS_NCN
class NewConnectionResponse : public ResponseHeader {
 public:
  // From decode() each name is at most 24 bytes long, and a non-zero admin byte counts as true.
  NewConnectionResponse(std::uint8_t requestInfo, std::int8_t id, std::string username,
                        std::string playerName, bool admin)
      : ResponseHeader(PacketType::NEW_CONNECTION, requestInfo),
        id_(id),
        username_(std::move(username)),
        playerName_(std::move(playerName)),
        admin_(admin) {}

  std::int8_t getId() const { return id_; }
  const std::string& getUsername() const { return username_; }
  const std::string& getPlayerName() const { return playerName_; }
  bool isAdmin() const { return admin_; }

 private:
  std::int8_t id_;
  std::string username_;
  std::string playerName_;
  bool admin_;
};

// IS_CNL
class ConnectionLeaveResponse : public ResponseHeader {
 public:
  // The request info is fixed at 0 here too, and the reason stays the raw number from the packet.
  ConnectionLeaveResponse(std::int8_t id, std::uint8_t reason)
      : ResponseHeader(PacketType::CONNECTION_LEFT, 0), id_(id), reason_(reason) {}

  std::int8_t getId() const { return id_; }
  std::uint8_t getReason() const { return reason_; }

 private:
  std::int8_t id_;
  std::uint8_t reason_;
};

using InSimResponse = std::variant<VersionResponse, TinyResponse, MessageResponse,
                                   InSimInfoResponse, ButtonClickedResponse, ButtonTypeResponse,
                                   NewConnectionResponse, ConnectionLeaveResponse, OtherResponse>;

// The lambda takes the base class, so one body serves each alternative; a type added to the
// variant must derive publicly from ResponseHeader, or this no longer compiles.
inline PacketType getPacketType(const InSimResponse& response) {
  return std::visit([](const ResponseHeader& header) { return header.getPacketType(); }, response);
}
