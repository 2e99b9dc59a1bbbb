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

void noticeChangedOnDisk(const log4cplus::Logger& logger, ScreenCanvas& canvas,
                         const std::string& what, const FileChangedOnDisk& change) {
  const std::string line = what + " refused: " + change.what();
  LOG4CPLUS_INFO(logger, line);
  tell(canvas, line);
}

void changeRights(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                  const std::string& failureMessage, std::function<void(RightsStore&)> change,
                  std::function<void(bool made)> then) {
  // The loggers are the screens' class-wide ones, which live as long as the process.
  canvas.changeRightsStore(std::move(change), [&logger, &canvas, what, failureMessage,
                                               then](const std::exception_ptr& failure) {
    try {
      if (failure) {
        std::rethrow_exception(failure);
      }
    } catch (const IOError& e) {
      noticeNotSaved(logger, canvas, what, failureMessage, e);
    } catch (const RefusedValue& e) {
      noticeRefusal(logger, canvas, what, e);
    } catch (const FileChangedOnDisk& e) {
      noticeChangedOnDisk(logger, canvas, what, e);
    } catch (const std::exception& e) {
      // A row drawn before its admin went (removed from another window or by hand).
      LOG4CPLUS_ERROR(logger, withFailure(failureMessage, e));
      tell(canvas, what + " not saved: " + e.what());
    }
    if (then) {
      then(!failure);
    }
  });
}
