#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreenCanvas.h"

class Host;
class Screen;

// One client connection of one LFS host, as the host reported it, with the screen of the
// admin window that the service shows to it. A connection is the canvas its screens draw on:
// their buttons and messages go to the host for this connection. The screen goes when its
// display time-out passes without a screen change (the host's ScreenCleaner sees to it).
//
// Data of its host's strand: every member function is called there.
class Connection : public ScreenCanvas, public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::int32_t DEFAULT_DISPLAY_TIMEOUT_MS = 60000;

  Connection(Host& host, std::int8_t connId, bool isAdmin, std::string username,
             std::string playerName);

  std::int8_t getConnId() const { return connId_; }
  bool isAdmin() const { return isAdmin_; }
  const std::string& getUsername() const override { return username_; }
  const std::string& getPlayerName() const { return playerName_; }
  Host& getHost() const { return *host_; }

  // A click on one of the connection's buttons goes to the screen it shows, which answers the
  // screen to show next (set as by setCurrentScreen); ignored without a screen.
  // While a change asked for in the window is being made, clicks and typed text are held, and
  // taken in order once it is done, on the window as the user saw it when they clicked: a
  // second click never acts on a row whose change is still under way.
  void clickButton(std::uint8_t clickId, bool rightClick);
  // Text typed into one of its buttons goes to the screen it shows, which redraws itself if it
  // wants to; no screen change. Ignored without a screen.
  void updateTexts(std::uint8_t clickId, const std::string& text);

  // Shows `screen` (or nothing) instead of the current one: restarts the time-out, clears
  // every button of this connection, then draws the screen and has the host's cleaner watch
  // this record.
  void setCurrentScreen(std::shared_ptr<Screen> screen);
  const std::shared_ptr<Screen>& getCurrentScreen() const { return currentScreen_; }
  // The time-out restarts from now.
  void setActive();
  // The last screen change, on the steady clock; the clock's epoch before the first one.
  Clock::time_point getLastAction() const { return lastAction_; }
  void setDisplayTimeout(std::int32_t milliseconds) { displayTimeout_ = milliseconds; }
  std::int32_t getDisplayTimeout() const { return displayTimeout_; }
  Clock::time_point getDeadline() const {
    return lastAction_ + std::chrono::milliseconds(displayTimeout_);
  }
  // The display time-out has passed: clears the buttons and drops the screen, without
  // counting as a screen change.
  void timeOut();

  // "{connId username}"
  std::string toString() const;

  void clearAllButtons() override;
  void createTextButton(std::int32_t typeIn, const std::string& text,
                        const ButtonGeometry& geometry, std::int32_t clickId,
                        std::int32_t style) override;
  void sendPrivateMessage(const std::string& text) override;
  char getPrefix() const override;
  std::vector<std::shared_ptr<const LoggedCommand>> getLoggedCommands() const override;
  RightsStore& getRightsStore() const override;
  // Needs the record to be held by a shared_ptr (as the host's table holds it).
  void changeRightsStore(std::function<void(RightsStore&)> change,
                         std::function<void()> done) override;
  std::string describeHost() const override;
  HostRef getHostRef() const override;

 private:
  // A click, or text typed into a button, that came while a change was under way.
  struct HeldInput {
    std::shared_ptr<Screen> screen;  // shown when it came
    std::uint8_t clickId;
    bool rightClick;
    std::optional<std::string> typed;
  };
  // The most inputs held: beyond them, what the user clicks while a slow disk holds a change
  // up is not taken.
  static constexpr std::size_t MAX_HELD = 16;

  void initCleaner();
  void changeDone(const std::function<void()>& done);
  void hold(HeldInput input);
  // Takes the inputs held, in order, while no change is under way; then draws the screen
  // shown anew.
  void takeHeld();
  // Routes one input to the screen shown.
  void route(std::uint8_t clickId, bool rightClick, const std::optional<std::string>& typed);

  // In this order to keep the record small: a host may have dozens.
  Host* host_;
  const std::int8_t connId_;
  const bool isAdmin_;
  std::int32_t displayTimeout_ = DEFAULT_DISPLAY_TIMEOUT_MS;
  const std::string username_;
  const std::string playerName_;

  std::shared_ptr<Screen> currentScreen_;
  Clock::time_point lastAction_{};
  // Changes of the rights store asked for here and not yet done.
  int pendingChanges_ = 0;
  std::vector<HeldInput> held_;
  bool replaying_ = false;
};
