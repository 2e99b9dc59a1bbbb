/*
 * Answers an installer's calls from maps and lists in memory. Each method that returns an error
 * code goes through call() first, which notes the name and may hand back an injected error; the
 * method then returns with nothing else changed. Stopping a service spans two methods: sendControl
 * starts a countdown and sleep ends it, so the state moves on with the caller's waits and no real
 * time passes.
 */
#include "FakeSetupLayer.h"

// Notes the name before looking for an error, so failed attempts show in `calls` too. The entry in
// `failing` stays, so the same step fails again each time it is tried.
std::uint32_t FakeSetupLayer::call(const std::string& name) {
  calls.push_back(name);
  const auto found = failing.find(name);
  return found == failing.end() ? 0 : found->second;
}

std::uint32_t FakeSetupLayer::createService(const ServiceDefinition& service) {
  if (const auto error = call("createService")) {
    return error;
  }
  if (services.contains(service.name)) {
    return scm::error::SERVICE_EXISTS;
  }
  services[service.name].definition = service;
  return 0;
}

std::uint32_t FakeSetupLayer::setDescription(const std::string& name, const std::string& text) {
  if (const auto error = call("setDescription")) {
    return error;
  }
  // at() throws std::out_of_range for an unknown name, so describing a service before it is
  // created ends in an exception and not an error code.
  services.at(name).description = text;
  return 0;
}

std::uint32_t FakeSetupLayer::setRestartOnFailure(const std::string& name,
                                                  std::chrono::seconds delay,
                                                  std::chrono::seconds resetAfter) {
  if (const auto error = call("setRestartOnFailure")) {
    return error;
  }
  services.at(name).restartDelay = delay;
  services.at(name).resetAfter = resetAfter;
  return 0;
}

std::uint32_t FakeSetupLayer::deleteService(const std::string& name) {
  if (const auto error = call("deleteService")) {
    return error;
  }
  return services.erase(name) == 1 ? 0 : scm::error::SERVICE_DOES_NOT_EXIST;
}

std::uint32_t FakeSetupLayer::queryState(const std::string& name, scm::State& state) {
  if (const auto error = call("queryState")) {
    return error;
  }
  const auto found = services.find(name);
  if (found == services.end()) {
    return scm::error::SERVICE_DOES_NOT_EXIST;
  }
  state = found->second.state;
  return 0;
}

std::uint32_t FakeSetupLayer::queryCommandLine(const std::string& name, std::string& commandLine) {
  if (const auto error = call("queryCommandLine")) {
    return error;
  }
  const auto found = services.find(name);
  if (found == services.end()) {
    return scm::error::SERVICE_DOES_NOT_EXIST;
  }
  commandLine = found->second.definition.commandLine;
  return 0;
}

std::uint32_t FakeSetupLayer::sendControl(const std::string& name, scm::Control control) {
  if (const auto error = call("sendControl")) {
    return error;
  }
  auto& service = services.at(name);
  // Once a stop is accepted the state is STOP_PENDING, so a second stop is refused and cannot
  // restart the countdown.
  if (control != scm::Control::STOP || service.state != scm::State::RUNNING) {
    return scm::error::SERVICE_CANNOT_ACCEPT_CTRL;
  }
  service.state = scm::State::STOP_PENDING;
  sleepsLeft_ = sleepsToStop;
  return 0;
}

std::uint32_t FakeSetupLayer::grantAccess(const std::filesystem::path& path,
                                          const std::vector<AccessGrant>& given) {
  if (const auto error = call("grantAccess")) {
    return error;
  }
  grants.emplace_back(path, given);
  return 0;
}

std::uint32_t FakeSetupLayer::addEventSource(const std::string& name,
                                             const std::filesystem::path& file) {
  if (const auto error = call("addEventSource")) {
    return error;
  }
  eventSources[name] = file;
  return 0;
}

std::uint32_t FakeSetupLayer::removeEventSource(const std::string& name) {
  if (const auto error = call("removeEventSource")) {
    return error;
  }
  return eventSources.erase(name) == 1 ? 0 : scm::error::FILE_NOT_FOUND;
}

std::uint32_t FakeSetupLayer::sha1(const std::vector<std::uint8_t>& bytes, Sha1& out) {
  if (const auto error = call("sha1")) {
    return error;
  }
  hashed = bytes;
  // The digest does not depend on the bytes given, which is why they are kept in `hashed` to be
  // checked separately.
  out = digest;
  return 0;
}

void FakeSetupLayer::sleep(std::chrono::milliseconds time) {
  slept += time;
  // With sleepsToStop at 2, the first sleep takes the counter to 1 and the second to 0, which
  // stops the service. A counter of 0 or less is left alone, so the service stays STOP_PENDING.
  // The counter belongs to the fake and not to a service, so pending services stop together.
  if (sleepsLeft_ > 0 && --sleepsLeft_ == 0) {
    for (auto& [name, service] : services) {
      if (service.state == scm::State::STOP_PENDING) {
        service.state = scm::State::STOPPED;
      }
    }
  }
}
