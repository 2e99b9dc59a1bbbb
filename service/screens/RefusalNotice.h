#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <log4cplus/logger.h>

class FileChangedOnDisk;
class IOError;
class RefusedValue;
class RightsStore;
class ScreenCanvas;

// A change asked for in a panel that did not take effect, told to the user privately in
// one line ("^1" + what + " refused: " or " not saved: " + why), so that the user does
// not take it for done.

// The rights store refused a typed value: logged, and told so that the text can be
// corrected.
void noticeRefusal(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                   const RefusedValue& refusal);

// The store could not write the change to its file: logged at error level as
// `failureMessage` with the failure attached, and told with the failure's reason. The
// change holds until the service ends, unless a later change gets written.
void noticeNotSaved(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                    const std::string& failureMessage, const IOError& failure);

// The file the change was for had been edited by hand: the store reloaded it and made no
// change. Logged, and told so that the user makes the change again on what is shown now.
void noticeChangedOnDisk(const log4cplus::Logger& logger, ScreenCanvas& canvas,
                         const std::string& what, const FileChangedOnDisk& change);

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
// what the change does). Back on the connection's strand, a
// refusal, a file changed on disk or a failed save is logged and told as above, then `then` is
// called with true when the change was made and saved, false otherwise; the screen shown is
// drawn anew after that. Nothing is called when the connection has gone meanwhile.
//
// Each outcome is also logged with the host and the user: "[lfs1:29999] alice granted kick to
// bob" at info level; a change not saved, or one the store could not make (an admin removed
// meanwhile), at error level; a refusal at info level.
void changeRights(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                  const std::string& failureMessage,
                  std::function<RightsChange(const RightsStore&)> describe,
                  std::function<void(RightsStore&)> apply,
                  std::function<void(bool made)> then = {});
