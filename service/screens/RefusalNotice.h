#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <log4cplus/logger.h>

class IOError;
class RefusedValue;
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

// A change to the rights store as the log of the window's changes tells it, after the host
// and the user who made it: what was done ("granted kick to bob") and, for when it could not
// be done, what was asked for ("grant kick to bob").
struct RightsChange {
  std::string done;
  std::string asked;
};

// Makes a change to the rights store asked for in a panel. A refusal or a failed save is
// logged and told as above, and false is returned; true once the change is made and saved.
// Each outcome is also logged with the host and the user: "[lfs1:29999] alice granted kick
// to bob" at info level; a change not saved, or one the store failed on (which is thrown on),
// at error level; a refusal at info level.
bool changeRights(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                  const std::string& failureMessage, const RightsChange& change,
                  const std::function<void()>& apply);
