#pragma once

#include <cstdint>
#include <string>

#include "insim/PacketType.h"

// Packets received from an LFS host. A packet of a type without a class of its own
// arrives as a plain InSimResponse that keeps its type number.
class InSimResponse {
 public:
  InSimResponse(PacketType type, std::uint8_t requestInfo)
      : type_(type), requestInfo_(requestInfo) {}
  virtual ~InSimResponse() = default;

  PacketType getPacketType() const { return type_; }
  std::uint8_t getRequestInfo() const { return requestInfo_; }

 private:
  PacketType type_;
  std::uint8_t requestInfo_;
};

// IS_VER
class VersionResponse : public InSimResponse {
 public:
  VersionResponse(std::uint8_t requestInfo, std::string version, std::string product,
                  std::uint8_t inSimVersion)
      : InSimResponse(PacketType::VERSION, requestInfo),
        version_(std::move(version)),
        product_(std::move(product)),
        inSimVersion_(inSimVersion) {}

  const std::string& getVersion() const { return version_; }
  const std::string& getProduct() const { return product_; }
  std::uint8_t getInSimVersion() const { return inSimVersion_; }

 private:
  std::string version_;
  std::string product_;
  std::uint8_t inSimVersion_;
};

// IS_TINY
class TinyResponse : public InSimResponse {
 public:
  TinyResponse(std::uint8_t requestInfo, Tiny subtype)
      : InSimResponse(PacketType::TINY, requestInfo), subtype_(subtype) {}

  Tiny getSubtype() const { return subtype_; }

 private:
  Tiny subtype_;
};

// IS_MSO
class MessageResponse : public InSimResponse {
 public:
  MessageResponse(std::int8_t connectionId, std::uint8_t playerId, std::uint8_t userType,
                  std::string message)
      : InSimResponse(PacketType::MESSAGE_OUT, 0),
        connectionId_(connectionId),
        playerId_(playerId),
        userType_(userType),
        message_(std::move(message)) {}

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

// IS_BTC
class ButtonClickedResponse : public InSimResponse {
 public:
  static constexpr std::uint8_t LEFT_CLICK = 1;
  static constexpr std::uint8_t RIGHT_CLICK = 2;

  ButtonClickedResponse(std::uint8_t requestInfo, std::int8_t connectionId, std::uint8_t clickId,
                        std::uint8_t flags)
      : InSimResponse(PacketType::BUTTON_CLICKED, requestInfo),
        connectionId_(connectionId),
        clickId_(clickId),
        flags_(flags) {}

  std::int8_t getConnectionId() const { return connectionId_; }
  std::uint8_t getClickId() const { return clickId_; }
  std::uint8_t getFlags() const { return flags_; }
  bool isRightClick() const { return (flags_ & RIGHT_CLICK) != 0; }

 private:
  std::int8_t connectionId_;
  std::uint8_t clickId_;
  std::uint8_t flags_;
};

// IS_BTT
class ButtonTypeResponse : public InSimResponse {
 public:
  ButtonTypeResponse(std::uint8_t requestInfo, std::int8_t connectionId, std::uint8_t clickId,
                     std::string text)
      : InSimResponse(PacketType::BUTTON_TYPED, requestInfo),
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
class NewConnectionResponse : public InSimResponse {
 public:
  NewConnectionResponse(std::uint8_t requestInfo, std::int8_t id, std::string username,
                        std::string playerName, bool admin)
      : InSimResponse(PacketType::NEW_CONNECTION, requestInfo),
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
class ConnectionLeaveResponse : public InSimResponse {
 public:
  ConnectionLeaveResponse(std::int8_t id, std::uint8_t reason)
      : InSimResponse(PacketType::CONNECTION_LEFT, 0), id_(id), reason_(reason) {}

  std::int8_t getId() const { return id_; }
  std::uint8_t getReason() const { return reason_; }

 private:
  std::int8_t id_;
  std::uint8_t reason_;
};
