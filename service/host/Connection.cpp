#include "Connection.h"

#include "Host.h"
#include "Screen.h"
#include "ScreenCleaner.h"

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
  lastAction_ = Clock::now();
}

void Connection::setCurrentScreen(std::shared_ptr<Screen> screen) {
  setActive();
  currentScreen_ = screen;
  clearAllButtons();
  if (screen) {
    screen->display();
    initCleaner();
  }
}

void Connection::clickButton(std::uint8_t clickId, bool rightClick) {
  // A copy: the screen may hand the connection another one, and it must live until then.
  const auto screen = currentScreen_;
  if (screen) {
    setCurrentScreen(screen->processClicks(clickId, rightClick));
  }
}

void Connection::updateTexts(std::uint8_t clickId, const std::string& text) {
  const auto screen = currentScreen_;
  if (screen) {
    screen->updateTexts(clickId, text);
  }
}

void Connection::timeOut() {
  clearAllButtons();
  currentScreen_ = nullptr;
}

void Connection::initCleaner() {
  host_->getScreenCleaner().watch(*this);
}

void Connection::clearAllButtons() {
  host_->clearAllButtons(connId_);
}

void Connection::createTextButton(std::int32_t typeIn, const std::string& text,
                                  const ButtonGeometry& geometry, std::int32_t clickId,
                                  std::int32_t style) {
  host_->createTextButton(typeIn, text, geometry, clickId, style, connId_);
}

void Connection::sendPrivateMessage(const std::string& text) {
  host_->sendMessageToConnection(connId_, text);
}

char Connection::getPrefix() const {
  return host_->getPrefix();
}

std::vector<std::shared_ptr<const LoggedCommand>> Connection::getLoggedCommands() const {
  return host_->getLoggedCommands();
}

RightsStore& Connection::getRightsStore() const {
  return host_->getRightsStore();
}

std::string Connection::describeHost() const {
  return host_->toString();
}
