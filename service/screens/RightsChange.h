#pragma once

#include <functional>
#include <string>

#include <log4cplus/logger.h>

class RightsStore;
class ScreenCanvas;

// A change to the rights store as the log of the window's changes tells it, after the host
// and the user who made it: what was done ("granted kick to bob") and, for when it could not
// be done, what was asked for ("grant kick to bob").
struct RightsChange {
  std::string done;
  std::string asked;
};

// Makes a change to the rights store asked for in a panel, off the loop and after every change
// asked for before (ScreenCanvas::changeRightsStore): `describe` words it from the store as it
// is right before `apply` makes it (changes are made one at a time, in order, so the words match
// what the change does); `apply` answers whether it changed anything.
//
// Back on the connection's strand the outcome is logged in one line with the host and the user,
// and one that did not take effect is told to the user privately, so that it is not taken for
// done ("^1" + what + " refused: " or " not saved: " + why):
// - made: "[lfs1:29999] alice granted kick to bob" at info level; a change that changed nothing
//   is not logged;
// - a value the files cannot hold, or a file edited by hand meanwhile (reloaded, the change not
//   made): "[lfs1:29999] alice could not grant kick to bob: <why>" at info level;
// - a change the store could not make (an admin removed meanwhile): the same at error level;
// - not saved: `failureMessage` at error level with the failure attached ("[lfs1:29999] alice
//   granted kick to bob, not saved: <why>"); the change holds until the service ends, unless a
//   later change gets written.
// Then `then` is called with true when the change was made and saved (or changed nothing),
// false otherwise; the screen shown is drawn anew after that. Nothing is called when the
// connection has gone meanwhile.
void changeRights(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                  const std::string& failureMessage,
                  std::function<RightsChange(const RightsStore&)> describe,
                  std::function<bool(RightsStore&)> apply,
                  std::function<void(bool made)> then = {});
