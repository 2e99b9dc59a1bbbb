#include "Connection.h"

#include <asio/post.hpp>

#include "Host.h"
#include "RightsStore.h"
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
  if (pendingChanges_ > 0 && screen && screen == currentScreen_) {
    return;  // drawn once the change is done, with the tables it leaves
  }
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

void Connection::changeRightsStore(std::function<void(RightsStore&)> change,
                                   std::function<void(const std::exception_ptr&)> done) {
  ++pendingChanges_;
  RightsStore& store = getRightsStore();
  store.runFileWork([&store, change = std::move(change), done = std::move(done),
                     strand = host_->getExecutor(), self = weak_from_this()] {
    std::exception_ptr failure;
    try {
      change(store);
    } catch (...) {
      failure = std::current_exception();
    }
    // The record may have left its host meanwhile, or the host the service.
    asio::post(strand, [self, done, failure] {
      if (const auto connection = self.lock()) {
        connection->changeDone(done, failure);
      }
    });
  });
}

void Connection::changeDone(const std::function<void(const std::exception_ptr&)>& done,
                            const std::exception_ptr& failure) {
  --pendingChanges_;
  done(failure);
  if (pendingChanges_ == 0 && currentScreen_) {
    setCurrentScreen(currentScreen_);
  }
}

std::string Connection::describeHost() const {
  return host_->toString();
}
