#pragma once

#include <cstdint>
#include <string>

class Host;

// One client connection of one LFS host, as the host reported it.
class Connection {
 public:
  Connection(Host& host, std::int8_t connId, bool isAdmin, std::string username,
             std::string playerName);

  std::int8_t getConnId() const { return connId_; }
  void setConnId(std::int8_t connId) { connId_ = connId; }
  bool isAdmin() const { return isAdmin_; }
  void setAdmin(bool isAdmin) { isAdmin_ = isAdmin; }
  const std::string& getUsername() const { return username_; }
  void setUsername(std::string username) { username_ = std::move(username); }
  const std::string& getPlayerName() const { return playerName_; }
  void setPlayerName(std::string playerName) { playerName_ = std::move(playerName); }
  Host& getHost() const { return *host_; }

  // "{connId username}"
  std::string toString() const;

 private:
  Host* host_;
  std::int8_t connId_;
  bool isAdmin_;
  std::string username_;
  std::string playerName_;
};
