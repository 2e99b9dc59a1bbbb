#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ButtonGeometry.h"
#include "Grant.h"
#include "LoggedCommand.h"

class RightsStore;

// What a screen of the admin window works with: the buttons and private messages of the one
// connection it is shown to, the two things of that connection's host it shows, the command
// prefix and the command log, the rights store it edits, and who makes the changes where. Screens
// see nothing else of the host, so a screen can be tested on a canvas of the test's own.
//
// Called on the strand of the host the connection belongs to.
class ScreenCanvas {
 public:
  virtual ~ScreenCanvas() = default;

  // Every button the service shows to the connection goes.
  virtual void clearAllButtons() = 0;
  // A button into which the user may type up to `typeIn` characters (0: none).
  virtual void createTextButton(std::int32_t typeIn, const std::string& text,
                                const ButtonGeometry& geometry, std::int32_t clickId,
                                std::int32_t style) = 0;
  virtual void sendPrivateMessage(const std::string& text) = 0;

  virtual char getPrefix() const = 0;
  // The host's command log, oldest first.
  virtual std::vector<std::shared_ptr<const LoggedCommand>> getLoggedCommands() const = 0;
  // The service's one rights store, shared by every host.
  virtual RightsStore& getRightsStore() const = 0;
  // Runs `change` on the rights store off the loop, after every change asked for before (its
  // file work may be slow); then, back on this connection's strand, calls `done` and draws the
  // screen shown anew; a redraw of that screen asked for meanwhile waits for that one. Nothing
  // is called once the connection has gone. `change` tells its outcome through what it
  // captures, as plain values: it throws nothing.
  virtual void changeRightsStore(std::function<void(RightsStore&)> change,
                                 std::function<void()> done) = 0;
  // Whom the window is shown to (the connection's LFS user name) and on which host (its text
  // form, "[hostname:port]"): the log of the changes made through the window names both.
  virtual const std::string& getUsername() const = 0;
  virtual std::string describeHost() const = 0;
  // The host as rights reach it: what the window shows is held there.
  virtual HostRef getHostRef() const = 0;

  void createButton(const std::string& text, const ButtonGeometry& geometry, std::int32_t clickId,
                    std::int32_t style) {
    createTextButton(0, text, geometry, clickId, style);
  }
};
