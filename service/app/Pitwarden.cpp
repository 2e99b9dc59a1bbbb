#include "Pitwarden.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include <log4cplus/initializer.h>

#include "LoggingSetup.h"
#include "Service.h"

namespace {

// A developer's knob: tests and demos shorten the minute between supervision passes.
std::chrono::milliseconds supervisionInterval() {
  const char* value = std::getenv("PITWARDEN_SUPERVISION_INTERVAL_MS");
  if (value == nullptr || *value == '\0') {
    return ServiceSettings{}.supervisionInterval;
  }
  const auto parsed = Service::parseDecimal(value);
  if (!parsed || *parsed <= 0) {
    throw std::invalid_argument(
        "PITWARDEN_SUPERVISION_INTERVAL_MS must be a positive number of "
        "milliseconds");
  }
  return std::chrono::milliseconds(*parsed);
}

}  // namespace

int Pitwarden::main(int /*argc*/, char** /*argv*/) {
#ifdef SIGXFSZ
  // Past a file-size limit a write is to fail, and the rewrite with it, not end the service.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  log4cplus::Initializer initializer;
  configureLogging();
  try {
    ServiceSettings settings;
    settings.supervisionInterval = supervisionInterval();
    settings.notifySocket = SystemdNotifier::socketFromEnvironment();
    settings.watchdogInterval = SystemdNotifier::watchdogIntervalFromEnvironment();
    Service service(settings);
    service.start();
    service.run();
    return 0;
  } catch (const BadHostLine&) {
    return -1;
  } catch (const std::exception& e) {
    std::cerr << "pitwarden-service: " << e.what() << '\n';
    return 1;
  }
}
