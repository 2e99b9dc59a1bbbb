/*
 * Configures log4cplus from a properties file when there is one, otherwise with a console appender
 * at INFO on the root logger.
 */
#include "LoggingSetup.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

void configureLogging() {
  const char* named = std::getenv("PITWARDEN_LOG_CONFIG");
  const std::filesystem::path file =
      named != nullptr && *named != '\0' ? named : "log4cplus.properties";
  std::error_code error;
  // With the error_code overload a path that cannot be examined counts as not found instead of
  // throwing.
  if (std::filesystem::is_regular_file(file, error)) {
    log4cplus::PropertyConfigurator::doConfigure(file.string());
    return;
  }
  // Only a file asked for by name is reported as absent; running without the default one is
  // normal.
  if (named != nullptr && *named != '\0') {
    std::cerr << "pitwarden-service: logging configuration " << file.string()
              << " not found; logging to standard output\n";
  }
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, true));
  console->setLayout(
      std::make_unique<log4cplus::PatternLayout>("%D{%Y-%m-%d %H:%M:%S,%q} %-5p %c - %m%n"));
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.addAppender(console);
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
}
