#include "Connection.h"

Connection::Connection(Host& host, std::int8_t connId, bool isAdmin, std::string username,
                       std::string playerName)
    : host_(&host),
      connId_(connId),
      isAdmin_(isAdmin),
      username_(std::move(username)),
      playerName_(std::move(playerName)) {}

std::string Connection::toString() const {
  return "{" + std::to_string(static_cast<int>(connId_)) + " " + username_ + "}";
}
