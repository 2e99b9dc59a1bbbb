/*
 * Words each warning and passes it to emit, the one place that counts it and picks where it goes.
 */
#include "LoadWarnings.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {

// Loading the files is the service's own doing, and so is its logger.
log4cplus::Logger& logger() {
  // Looked up on first use and kept, so the reference returned stays valid.
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Pitwarden");
  return instance;
}

}  // namespace

void LoadWarnings::lineNotLoaded(const char* file, std::size_t line, const std::string& why) {
  emit(std::string(file) + " line " + std::to_string(line) + " not loaded: " + why);
}

void LoadWarnings::partNotLoaded(const char* file, std::size_t line, const std::string& what,
                                 const std::string& why) {
  emit(std::string(file) + " line " + std::to_string(line) + ": " + what + " not loaded: " + why);
}

void LoadWarnings::emit(const std::string& text) {
  // Counted whichever way it is told, so count() means the same for a check and a load.
  ++count_;
  if (out_ != nullptr) {
    *out_ << "WARN " << text << '\n';
  } else {
    LOG4CPLUS_WARN(logger(), text);
  }
}
