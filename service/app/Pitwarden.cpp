#include "Pitwarden.h"

#include <chrono>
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

// How long the records made before the end may take to reach their outputs: an output that
// does not take them (a pipe nobody reads) does not hold the exit for longer.
constexpr std::chrono::seconds LOG_DRAIN_LIMIT{5};

int serve() {
  try {
    ServiceSettings settings;
    settings.supervisionInterval = supervisionInterval();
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

}  // namespace

int Pitwarden::main(int /*argc*/, char** /*argv*/) {
#ifdef SIGXFSZ
  // Past a file-size limit a write is to fail, and the rewrite with it, not end the service.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
  // A log output whose reader went away (a `| tee` that ended) fails its writes, which are
  // counted as dropped records; the service runs on.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  log4cplus::Initializer initializer;
  std::shared_ptr<LogWriter> logging;
  try {
    logging = configureLogging();
  } catch (const std::exception& e) {
    std::cerr << "pitwarden-service: " << e.what() << '\n';
    return 1;
  }
  const int status = serve();
  if (!logging->finish(LOG_DRAIN_LIMIT)) {
    // Ending normally would wait for the writer, which waits for the output.
    std::_Exit(status);
  }
  return status;
}
