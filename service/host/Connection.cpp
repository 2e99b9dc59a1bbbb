/*
 * Carries one client's input to the screen it is shown, and that screen's drawing back to the host
 * under the connection's id. Clicks and typed text go straight through route() unless a rights
 * store change asked for here is pending; then they queue in held_ until changeDone() comes back
 * on the strand and replays them. The members have no lock of their own, so the completion of a
 * change must be posted to the strand before it touches them.
 */
#include "Connection.h"

#include <cassert>

#include <asio/post.hpp>

#include "ExecutorCheck.h"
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
  assert(runsOn(host_->getExecutor()));
  setActive();
  // The time-out has already been restarted when the drawing is put off. Only the same screen is
  // put off: a different one, or none, takes effect at once.
  if ((pendingChanges_ > 0 || replaying_) && screen && screen == currentScreen_) {
    return;  // drawn once the change is done, with the tables it leaves
  }
  currentScreen_ = screen;
  // Clearing comes before drawing, since it removes every button of the connection, the new
  // screen's included.
  clearAllButtons();
  if (screen) {
    screen->display();
    initCleaner();
  }
}

void Connection::clickButton(std::uint8_t clickId, bool rightClick) {
  assert(runsOn(host_->getExecutor()));
  if (pendingChanges_ > 0) {
    hold({currentScreen_, clickId, rightClick, std::nullopt});
    return;
  }
  route(clickId, rightClick, std::nullopt);
}

void Connection::updateTexts(std::uint8_t clickId, const std::string& text) {
  assert(runsOn(host_->getExecutor()));
  if (pendingChanges_ > 0) {
    hold({currentScreen_, clickId, false, text});
    return;
  }
  route(clickId, false, text);
}

void Connection::route(std::uint8_t clickId, bool rightClick,
                       const std::optional<std::string>& typed) {
  // A copy: the screen may hand the connection another one, and it must live until then.
  const auto screen = currentScreen_;
  if (!screen) {
    return;
  }
  if (typed) {
    screen->updateTexts(clickId, *typed);
    return;
  }
  setCurrentScreen(screen->processClicks(clickId, rightClick));
}

void Connection::hold(HeldInput input) {
  // Inputs without a screen are refused here, which takeHeld() relies on: after a time-out its
  // `shown` is null and matches no held input, so all are discarded.
  if (input.screen && held_.size() < MAX_HELD) {
    held_.push_back(std::move(input));
  }
}

void Connection::takeHeld() {
  // Taken on the drawing they were made on: the screen is drawn again only after the last.
  const auto shown = currentScreen_;
  replaying_ = true;
  // A replayed input may itself start a change. If the second of three does, the third stays held
  // and nothing is redrawn until that change is done.
  while (pendingChanges_ == 0 && !held_.empty() && currentScreen_ == shown) {
    HeldInput input = std::move(held_.front());
    held_.erase(held_.begin());
    if (input.screen == shown) {
      route(input.clickId, input.rightClick, input.typed);
    }
  }
  // Must be reset before the redraw below, which setCurrentScreen() would otherwise skip as the
  // same screen.
  replaying_ = false;
  if (currentScreen_ != shown) {
    held_.clear();  // made on a screen that is gone
  } else if (pendingChanges_ == 0 && currentScreen_) {
    setCurrentScreen(currentScreen_);
  }
}

void Connection::timeOut() {
  assert(runsOn(host_->getExecutor()));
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
                                   std::function<void()> done) {
  assert(runsOn(host_->getExecutor()));
  // Counted before the work is handed over, so that input arriving from here on is held.
  ++pendingChanges_;
  RightsStore& store = getRightsStore();
  store.runFileWork([&store, change = std::move(change), done = std::move(done),
                     strand = host_->getExecutor(), self = weak_from_this()] {
    change(store);
    // The record may have left its host meanwhile, or the host the service.
    asio::post(strand, [self, done] {
      if (const auto connection = self.lock()) {
        connection->changeDone(done);
      }
    });
  });
}

void Connection::changeDone(const std::function<void()>& done) {
  // Counted down before `done`, so that a redraw `done` asks for is not put off by this change.
  // With two changes pending the count is still 1, and the held inputs wait for the second.
  --pendingChanges_;
  done();
  takeHeld();
}

std::string Connection::describeHost() const {
  return host_->toString();
}

HostRef Connection::getHostRef() const {
  return host_->hostRef();
}
