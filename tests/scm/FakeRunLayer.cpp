/*
 * Runs a service's main to its end inside runDispatcher and keeps what the service reported, so a
 * test can read it back once that call returns.
 */
#include "FakeRunLayer.h"

std::uint32_t FakeRunLayer::runDispatcher(ServiceMain serviceMain) {
  if (dispatcherError == 0) {
    const scm::Status last = serviceMain(name);
    // When the handler was refused, the status main returns is dropped, and statuses() holds just
    // what was passed to setStatus directly.
    if (handlerError == 0) {
      setStatus(last);
    }
  }
  return dispatcherError;
}

std::uint32_t FakeRunLayer::registerHandler(const std::string& service, Handler given) {
  registered = service;
  handler = std::move(given);
  return handlerError;
}

std::uint32_t FakeRunLayer::setStatus(const scm::Status& status) {
  const std::lock_guard lock(mutex_);
  statuses_.push_back(status);
  return 0;
}

void FakeRunLayer::reportError(const std::string& source, const std::string& text) {
  events.emplace_back(source, text);
}

std::uint32_t FakeRunLayer::enterFolder(const std::filesystem::path& entered) {
  folder = entered;
  return folderError;
}

std::vector<scm::Status> FakeRunLayer::statuses() const {
  const std::lock_guard lock(mutex_);
  return statuses_;
}
