/*
 * Swaps the screen shown to one client and hands the connection to the host's cleaner, which ends
 * the screen when its time runs out.
 */
#include "Connection.h"

#include "Host.h"
#include "ScreenCleaner.h"
#include "screens/Screen.h"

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

void Connection::setActive() {
  lastAction_.store(ScreenCleaner::currentTimeMillis());
}

void Connection::setCurrentScreen(std::shared_ptr<Screen> screen) {
  setActive();
  currentScreen_.store(screen);
  // Has to come before display(), or it would wipe the new screen's buttons too.
  host_->clearAllButtons(connId_);
  if (screen) {
    screen->display();
    initCleaner();
  }
}

void Connection::timeOut() {
  host_->clearAllButtons(connId_);
  currentScreen_.store(nullptr);
}

void Connection::initCleaner() {
  // shared_from_this() throws std::bad_weak_ptr unless a std::shared_ptr owns this connection.
  host_->getScreenCleaner().watch(shared_from_this());
}
