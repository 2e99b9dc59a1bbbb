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

// "[host] user " + what: one line, whatever was typed (a refused value may hold line breaks).
std::string byWhomWhere(const ScreenCanvas& canvas, const std::string& what) {
  std::string line = canvas.describeHost() + " " + canvas.getUsername() + " ";
  for (const char c : what) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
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
                  const std::string& failureMessage, const RightsChange& change,
                  const std::function<void()>& apply) {
  try {
    apply();
    LOG4CPLUS_INFO(logger, byWhomWhere(canvas, change.done));
    return true;
  } catch (const IOError& e) {
    // The change holds in memory: it was made, only its file was not written.
    LOG4CPLUS_ERROR(logger, byWhomWhere(canvas, change.done + ", not saved: " + e.reason()));
    noticeNotSaved(logger, canvas, what, failureMessage, e);
  } catch (const RefusedValue& e) {
    LOG4CPLUS_INFO(logger, byWhomWhere(canvas, "could not " + change.asked + ": " + e.what()));
    noticeRefusal(logger, canvas, what, e);
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(logger, byWhomWhere(canvas, "could not " + change.asked + ": " + e.what()));
    throw;
  }
  return false;
}
