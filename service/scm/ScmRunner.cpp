/*
 * Runs the service on one thread and passes it the manager's controls from another. serviceMain()
 * registers the handler, reports the start, enters the folder if one is given and calls the run
 * function with hooks; attach() is the hook that gives control() the service to act on. The two
 * threads share service_ and stopRequest_ under one mutex, so a stop that comes before the service
 * exists is kept and carried out on attaching.
 */
#include "ScmRunner.h"

#include <stdexcept>
#include <string>

#include "TextFile.h"

ScmRunner::ScmRunner(ScmRunLayer& layer, std::optional<std::filesystem::path> folder, Run run)
    : layer_(layer),
      folder_(std::move(folder)),
      run_(std::move(run)),
      notifier_(std::make_shared<ScmNotifier>(layer)) {}

std::optional<int> ScmRunner::dispatch() {
  const std::uint32_t error =
      layer_.runDispatcher([this](const std::string& name) { return serviceMain(name); });
  if (error == scm::error::FAILED_SERVICE_CONTROLLER_CONNECT) {
    return std::nullopt;
  }
  if (error != scm::error::NONE) {
    throw std::runtime_error("cannot run as a service: " + layer_.errorText(error));
  }
  // Read after the dispatcher has returned, when the service's thread, which sets it, is done.
  return status_;
}

scm::Status ScmRunner::serviceMain(const std::string& name) {
  name_ = name;
  if (layer_.registerHandler(name, [this](scm::Control c) { return control(c); }) !=
      scm::error::NONE) {
    // The manager cannot be told anything: it sees the process end.
    status_ = Pitwarden::EXIT_FAILED;
    return notifier_->stopped(status_);
  }
  notifier_->starting();
  layer_.detachStandardStreams();
  if (folder_) {
    if (const std::uint32_t error = layer_.enterFolder(*folder_); error != scm::error::NONE) {
      // Logging is not set up yet: its setup is in the folder.
      status_ = Pitwarden::EXIT_CONFIGURATION;
      startFailed("Cannot work in " + folder_->string() + ": " + layer_.errorText(error), status_);
      return notifier_->stopped(status_);
    }
  }
  ManagedRun managed;
  managed.notifier = notifier_;
  managed.beat = BEAT;
  managed.attached = [this](ServiceControls* service) { attach(service); };
  managed.startFailed = [this](const std::string& reason, int status) {
    startFailed(reason, status);
  };
  managed.stoppedByError = [this](const std::string& reason, int status) {
    layer_.reportError(name_, TextFile::oneLine(name_ + " stopped by an error: " + reason +
                                                "; exit status " + std::to_string(status & 0xFF)));
  };
  // Sends STOPPED from the hook itself; should run_ still return, stopped() gives the same status
  // again.
  managed.exiting = [this](int status) { layer_.setStatus(notifier_->stopped(status)); };
  status_ = run_(managed);
  return notifier_->stopped(status_);
}

std::uint32_t ScmRunner::control(scm::Control control) {
  switch (control) {
    case scm::Control::STOP:
    case scm::Control::SHUTDOWN: {
      // Reported before mutex_ is taken, so the manager hears of the stop even while attach()
      // holds it.
      notifier_->stopRequested();
      const std::lock_guard lock(mutex_);
      // The first request names the reason: a SHUTDOWN after a STOP still passes
      // SERVICE_CONTROL_STOP.
      if (stopRequest_.empty()) {
        stopRequest_ =
            control == scm::Control::STOP ? "SERVICE_CONTROL_STOP" : "SERVICE_CONTROL_SHUTDOWN";
      }
      if (service_ != nullptr) {
        service_->stop(stopRequest_);
      }
      return scm::error::NONE;
    }
    case scm::Control::PARAMCHANGE: {
      // Before the service runs, its start reads the files anyway.
      const std::lock_guard lock(mutex_);
      // A reload is dropped once a stop was asked for.
      if (service_ != nullptr && stopRequest_.empty()) {
        service_->reload();
      }
      return scm::error::NONE;
    }
    case scm::Control::INTERROGATE:
      return scm::error::NONE;
  }
  return scm::error::CALL_NOT_IMPLEMENTED;
}

void ScmRunner::attach(ServiceControls* service) {
  const std::lock_guard lock(mutex_);
  // A null pointer detaches: once this function returns, control() no longer reaches the old
  // service.
  service_ = service;
  // A stop asked for while the service was being made.
  if (service_ != nullptr && !stopRequest_.empty()) {
    service_->stop(stopRequest_);
  }
}

// The log has the reason already, as FATAL (or has no place yet): the event log gets it once.
void ScmRunner::startFailed(const std::string& reason, int status) {
  // A status of -1 is shown as 255, the same low byte the notifier puts in the final status.
  layer_.reportError(name_, TextFile::oneLine(name_ + " did not start: " + reason +
                                              "; exit status " + std::to_string(status & 0xFF)));
}
