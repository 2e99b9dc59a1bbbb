/*
 * Keeps one status record for the service and sends it to the manager when the state changes or a
 * pending state shows progress. The public functions here lock the mutex and the private helpers
 * rely on that, since locking it twice on one thread is undefined. The final status is returned by
 * stopped() and left to the caller to send.
 */
#include "ScmNotifier.h"

namespace {

std::uint32_t milliseconds(std::chrono::milliseconds time) {
  return static_cast<std::uint32_t>(time.count());
}

bool pending(scm::State state) {
  return state == scm::State::START_PENDING || state == scm::State::STOP_PENDING;
}

}  // namespace

void ScmNotifier::starting() {
  const std::lock_guard lock(mutex_);
  if (ended_) {
    return;
  }
  status_ = {scm::State::START_PENDING, 0, scm::error::NONE, 0, 1, milliseconds(START_WAIT)};
  report();
}

void ScmNotifier::ready(const std::string& /*status*/) {
  const std::lock_guard lock(mutex_);
  if (status_.state != scm::State::START_PENDING) {
    return;  // running already (a reload is done), or stopping
  }
  // Check point and wait go back to 0, as nothing is pending any more.
  status_ = {scm::State::RUNNING,
             scm::accepts::STOP | scm::accepts::SHUTDOWN | scm::accepts::PARAMCHANGE,
             scm::error::NONE,
             0,
             0,
             0};
  report();
}

// A status line that changes while the service starts is progress too.
void ScmNotifier::status(const std::string& /*status*/) {
  const std::lock_guard lock(mutex_);
  progress();
}

void ScmNotifier::watchdog() {
  const std::lock_guard lock(mutex_);
  progress();
}

void ScmNotifier::stopRequested() {
  const std::lock_guard lock(mutex_);
  stopPending();
}

void ScmNotifier::stopping() {
  const std::lock_guard lock(mutex_);
  stopPending();
}

// A second call returns the first one's status unchanged. Of the exit status the low byte is kept:
// -1 becomes 255, 78 stays 78.
scm::Status ScmNotifier::stopped(int status) {
  const std::lock_guard lock(mutex_);
  if (!ended_) {
    ended_ = true;
    status_ = {scm::State::STOPPED,
               0,
               status == 0 ? scm::error::NONE : scm::error::SERVICE_SPECIFIC_ERROR,
               static_cast<std::uint32_t>(status & 0xFF),
               0,
               0};
  }
  return status_;
}

scm::Status ScmNotifier::current() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

void ScmNotifier::progress() {
  if (pending(status_.state)) {
    ++status_.checkPoint;
    report();
  }
}

void ScmNotifier::stopPending() {
  // The request and the stop that follows both end up here; the second advances the check point
  // instead of setting it back to 1.
  if (status_.state == scm::State::STOP_PENDING) {
    progress();
    return;
  }
  if (ended_) {
    return;
  }
  status_ = {scm::State::STOP_PENDING, 0, scm::error::NONE, 0, 1, milliseconds(STOP_WAIT)};
  report();
}

void ScmNotifier::report() {
  layer_.setStatus(status_);
}
