#include "RefusalNotice.h"

#include <memory>

#include <log4cplus/loggingmacros.h>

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

// What the change ended as, worded on the worker and read back on the strand.
struct Outcome {
  RightsChange words;
  bool changed = false;
};

}  // namespace

void changeRights(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                  const std::string& failureMessage,
                  std::function<RightsChange(const RightsStore&)> describe,
                  std::function<bool(RightsStore&)> apply, std::function<void(bool made)> then) {
  // Worded on the worker, read back on the strand: the post in between orders the two.
  auto outcome = std::make_shared<Outcome>();
  auto job = [outcome, describe = std::move(describe),
              apply = std::move(apply)](RightsStore& store) {
    outcome->words = describe(store);
    outcome->changed = apply(store);
  };
  // The loggers are the screens' class-wide ones, which live as long as the process; the
  // canvas is the connection, which calls back only while it lives.
  canvas.changeRightsStore(std::move(job), [&logger, &canvas, what, failureMessage, outcome,
                                            then = std::move(then)](
                                               const std::exception_ptr& failure) {
    const RightsChange& change = outcome->words;
    try {
      if (failure) {
        std::rethrow_exception(failure);
      }
      if (outcome->changed) {
        LOG4CPLUS_INFO(logger, byWhomWhere(canvas, change.done));
      }
    } catch (const IOError& e) {
      LOG4CPLUS_ERROR(logger, failureMessage
                                  << "\n"
                                  << byWhomWhere(canvas, change.done + ", not saved: " + e.what()));
      tell(canvas, what + " not saved: " + e.reason());
    } catch (const RefusedValue& e) {
      LOG4CPLUS_INFO(logger, byWhomWhere(canvas, "could not " + change.asked + ": " + e.what()));
      tell(canvas, what + " refused: " + e.what());
    } catch (const FileChangedOnDisk& e) {
      LOG4CPLUS_INFO(logger, byWhomWhere(canvas, "could not " + change.asked + ": " + e.what()));
      tell(canvas, what + " refused: " + e.what());
    } catch (const std::exception& e) {
      // A row drawn before its admin went (removed from another window or by hand): the store
      // could not make the change.
      LOG4CPLUS_ERROR(logger, byWhomWhere(canvas, "could not " + change.asked + ": " + e.what()));
      tell(canvas, what + " refused: " + e.what());
    }
    if (then) {
      then(!failure);
    }
  });
}
