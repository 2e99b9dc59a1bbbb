#include "RefusalNotice.h"

#include <log4cplus/loggingmacros.h>

#include "FailureText.h"
#include "IOError.h"
#include "RightsStore.h"
#include "ScreenCanvas.h"

namespace {

void tell(ScreenCanvas& canvas, const std::string& line) {
  canvas.sendPrivateMessage("^1" + line);
}

}  // namespace

void noticeRefusal(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                   const RefusedValue& refusal) {
  const std::string line = what + " refused: " + refusal.what();
  LOG4CPLUS_INFO(logger, line);
  tell(canvas, line);
}

void noticeNotSaved(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                    const std::string& failureMessage, const IOError& failure) {
  LOG4CPLUS_ERROR(logger, withFailure(failureMessage, failure));
  tell(canvas, what + " not saved: " + failure.reason());
}

bool changeRights(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                  const std::string& failureMessage, const std::function<void()>& change) {
  try {
    change();
    return true;
  } catch (const IOError& e) {
    noticeNotSaved(logger, canvas, what, failureMessage, e);
  } catch (const RefusedValue& e) {
    noticeRefusal(logger, canvas, what, e);
  }
  return false;
}
