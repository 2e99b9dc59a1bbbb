#include "RightsChange.h"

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

// What the change ended as: worded and made on the worker, read back on the strand. Only plain
// values cross between the two.
struct Outcome {
  enum class Failure { NONE, NOT_SAVED, REFUSED, NOT_MADE };

  RightsChange words;
  bool changed = false;
  Failure failure = Failure::NONE;
  std::string why;     // the failure's own text
  std::string reason;  // for a change not saved: the failure in a few words
};

}  // namespace

void changeRights(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                  const std::string& failureMessage,
                  std::function<RightsChange(const RightsStore&)> describe,
                  std::function<bool(RightsStore&)> apply, std::function<void(bool made)> then) {
  // Worded on the worker, read back on the strand: the post in between orders the two.
  auto outcome = std::make_shared<Outcome>();
  auto job = [outcome, describe = std::move(describe), apply = std::move(apply),
              user = canvas.getUsername(), host = canvas.getHostRef().text()](RightsStore& store) {
    using Failure = Outcome::Failure;
    try {
      outcome->words = describe(store);
      outcome->changed = apply(store);
      if (outcome->changed) {
        store.auditTrail().record({AuditTrail::Clock::now(), user, host, outcome->words.done});
      }
    } catch (const IOError& e) {
      *outcome = {outcome->words, false, Failure::NOT_SAVED, e.what(), e.reason()};
    } catch (const RefusedValue& e) {
      *outcome = {outcome->words, false, Failure::REFUSED, e.what(), {}};
    } catch (const FileChangedOnDisk& e) {
      *outcome = {outcome->words, false, Failure::REFUSED, e.what(), {}};
    } catch (const std::exception& e) {
      // A row drawn before its admin went (removed from another window or by hand): the store
      // could not make the change.
      *outcome = {outcome->words, false, Failure::NOT_MADE, e.what(), {}};
    }
  };
  // The loggers are the screens' class-wide ones, which live as long as the process; the
  // canvas is the connection, which calls back only while it lives.
  canvas.changeRightsStore(
      std::move(job), [&logger, &canvas, what, failureMessage, outcome, then = std::move(then)] {
        using Failure = Outcome::Failure;
        const RightsChange& change = outcome->words;
        switch (outcome->failure) {
          case Failure::NONE:
            if (outcome->changed) {
              LOG4CPLUS_INFO(logger, byWhomWhere(canvas, change.done));
            }
            break;
          case Failure::NOT_SAVED:
            LOG4CPLUS_ERROR(
                logger, failureMessage
                            << "\n"
                            << byWhomWhere(canvas, change.done + ", not saved: " + outcome->why));
            tell(canvas, what + " not saved: " + outcome->reason);
            break;
          case Failure::REFUSED:
            LOG4CPLUS_INFO(logger,
                           byWhomWhere(canvas, "could not " + change.asked + ": " + outcome->why));
            tell(canvas, what + " refused: " + outcome->why);
            break;
          case Failure::NOT_MADE:
            LOG4CPLUS_ERROR(logger,
                            byWhomWhere(canvas, "could not " + change.asked + ": " + outcome->why));
            tell(canvas, what + " refused: " + outcome->why);
            break;
        }
        if (then) {
          then(outcome->failure == Failure::NONE);
        }
      });
}
