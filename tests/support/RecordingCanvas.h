#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "RightsStore.h"
#include "Screen.h"
#include "ScreenCanvas.h"
#include "StoreTables.h"
#include "TempDir.h"

// A canvas of the test's own for the admin window's screens: what they draw and tell is kept,
// nothing goes to any host, and the rights store they edit lives in a temporary folder (its
// files are written there, none are there at first). Clicks and typed text reach the screen
// shown as a connection routes them: a click shows the screen it answers, cleared and drawn
// anew, and typed text goes to the screen as it is (which is drawn anew after a change of the
// store it asks for).
class RecordingCanvas : public ScreenCanvas {
 public:
  explicit RecordingCanvas(char prefix = '$');

  void clearAllButtons() override;
  void createTextButton(std::int32_t typeIn, const std::string& text,
                        const ButtonGeometry& geometry, std::int32_t clickId,
                        std::int32_t style) override;
  void sendPrivateMessage(const std::string& text) override;
  char getPrefix() const override { return prefix_; }
  std::vector<std::shared_ptr<const LoggedCommand>> getLoggedCommands() const override {
    return log;
  }
  RightsStore& getRightsStore() const override { return store_; }
  // Made at once, as a connection makes them once the file work is done: then the screen is
  // drawn anew, by the click's routing or after the typed text.
  void changeRightsStore(std::function<void(RightsStore&)> change,
                         std::function<void()> done) override;
  const std::string& getUsername() const override { return username; }
  std::string describeHost() const override { return host; }
  HostRef getHostRef() const override { return hostRef; }

  // Shows the screen, as a connection does: every button cleared, then the screen drawn.
  void show(std::shared_ptr<Screen> screen);
  // The main menu, as the window command opens it.
  void openMenu();
  void click(std::uint8_t clickId, bool right = false);
  void type(std::uint8_t clickId, const std::string& text);
  const std::shared_ptr<Screen>& screen() const { return screen_; }

  // The buttons shown now, in click id order (a button drawn again under its id replaces it).
  std::vector<Button> shown() const;
  // Every button drawn since the last clearReceived(), in order.
  std::vector<Button> buttonsReceived() const { return received_; }
  int clearsReceived() const { return clears_; }
  std::vector<std::string> privateMessages() const { return messages_; }
  void clearReceived();
  // The button shown under this click id; fails the test when there is none.
  Button shownButton(int clickId) const;
  // The click id of the button shown with this text; fails the test when there is none.
  int clickIdOf(const std::string& text) const;

  void setStore(const RightsStore::CommandTable& commands, const Rights& admins) {
    setTables(store_, commands, admins);
  }
  Rights storedRights() const { return rightsIn(store_); }
  // A file of the store as written, or "(none)" while it has not been.
  std::string file(const std::string& name) const;

  // The host's command log, as the canvas gives it.
  std::vector<std::shared_ptr<const LoggedCommand>> log;
  // Who makes the changes where, as the canvas tells them.
  std::string username = "alice";
  std::string host = "[lfs1:29999]";
  HostRef hostRef{"lfs1", 29999};
  TempDir dir;

 private:
  char prefix_;
  mutable RightsStore store_;
  std::shared_ptr<Screen> screen_;
  std::vector<Button> current_;
  std::vector<Button> received_;
  std::vector<std::string> messages_;
  int clears_ = 0;
  bool redrawDue_ = false;
};
