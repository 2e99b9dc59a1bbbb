#pragma once

#include <log4cplus/logger.h>

// The service's own logger, named after its main class: start-up and stop, the files and their
// reloads, the rights store, the status line.
inline log4cplus::Logger& serviceLogger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Pitwarden");
  return instance;
}
