#include "RefusalNotice.h"

#include <memory>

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

void noticeChangedOnDisk(const log4cplus::Logger& logger, ScreenCanvas& canvas,
                         const std::string& what, const FileChangedOnDisk& change) {
  const std::string line = what + " refused: " + change.what();
  LOG4CPLUS_INFO(logger, line);
  tell(canvas, line);
}

void changeRights(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                  const std::string& failureMessage,
                  std::function<RightsChange(const RightsStore&)> describe,
                  std::function<void(RightsStore&)> apply, std::function<void(bool made)> then) {
  // Worded on the worker, read back on the strand: the post in between orders the two.
  auto change = std::make_shared<RightsChange>();
  auto job = [change, describe = std::move(describe),
              apply = std::move(apply)](RightsStore& store) {
    *change = describe(store);
    apply(store);
  };
  // The loggers are the screens' class-wide ones, which live as long as the process; the
  // canvas is the connection, which calls back only while it lives.
  canvas.changeRightsStore(std::move(job), [&logger, &canvas, what, failureMessage, change,
                                            then = std::move(then)](
                                               const std::exception_ptr& failure) {
    try {
      if (failure) {
        std::rethrow_exception(failure);
      }
      LOG4CPLUS_INFO(logger, byWhomWhere(canvas, change->done));
    } catch (const IOError& e) {
      LOG4CPLUS_ERROR(logger, byWhomWhere(canvas, change->done + ", not saved: " + e.reason()));
      noticeNotSaved(logger, canvas, what, failureMessage, e);
    } catch (const RefusedValue& e) {
      LOG4CPLUS_INFO(logger, byWhomWhere(canvas, "could not " + change->asked + ": " + e.what()));
      noticeRefusal(logger, canvas, what, e);
    } catch (const FileChangedOnDisk& e) {
      LOG4CPLUS_INFO(logger, byWhomWhere(canvas, "could not " + change->asked + ": " + e.what()));
      noticeChangedOnDisk(logger, canvas, what, e);
    } catch (const std::exception& e) {
      // A row drawn before its admin went (removed from another window or by hand): the store
      // could not make the change.
      LOG4CPLUS_ERROR(logger, byWhomWhere(canvas, "could not " + change->asked + ": " + e.what()));
      tell(canvas, what + " refused: " + e.what());
    }
    if (then) {
      then(!failure);
    }
  });
}
