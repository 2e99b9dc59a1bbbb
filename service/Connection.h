#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class Host;
class Screen;

// One client connection of one LFS host, as the host reported it, with the screen of the
// admin window that the service shows to it. The screen goes when its display time-out
// passes without a screen change (the host's ScreenCleaner sees to it).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static constexpr std::int32_t DEFAULT_DISPLAY_TIMEOUT_MS = 60000;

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

  // Shows `screen` (or nothing) instead of the current one: restarts the time-out, clears
  // every button of this connection, then draws the screen. The record must be owned by a
  // std::shared_ptr, since the cleaner keeps it while it waits.
  void setCurrentScreen(std::shared_ptr<Screen> screen);
  // Safe to use after another thread has taken the screen away.
  std::shared_ptr<Screen> getCurrentScreen() const { return currentScreen_.load(); }
  void setActive();
  // Milliseconds since the epoch of the last screen change; 0 before the first one.
  std::int64_t getLastAction() const { return lastAction_.load(); }
  void setDisplayTimeout(std::int32_t milliseconds) { displayTimeout_.store(milliseconds); }
  std::int32_t getDisplayTimeout() const { return displayTimeout_.load(); }
  // The display time-out has passed: clears the buttons and drops the screen, without
  // counting as a screen change.
  void timeOut();

  // "{connId username}"
  std::string toString() const;

 private:
  void initCleaner();

  Host* host_;
  std::int8_t connId_;
  bool isAdmin_;
  std::string username_;
  std::string playerName_;

  // Written by the receiving thread and by the cleaner.
  std::atomic<std::shared_ptr<Screen>> currentScreen_;
  std::atomic<std::int64_t> lastAction_{0};
  std::atomic<std::int32_t> displayTimeout_{DEFAULT_DISPLAY_TIMEOUT_MS};
};
