#include "LoggingSetup.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include <log4cplus/consoleappender.h>
#include <log4cplus/logger.h>
#include <log4cplus/config.hxx>

#include "ConsoleLayout.h"
#include "JournalStream.h"
#include "LogConfigurator.h"

void configureLogging() {
  // log4cplus keeps a pool of threads for asynchronous appenders, four by default; the
  // service logs from its one loop and needs no more than one (a configuration may ask for
  // more with log4cplus.threadPoolSize).
  log4cplus::setThreadPoolSize(1);
  const char* named = std::getenv("PITWARDEN_LOG_CONFIG");
  const std::filesystem::path file =
      named != nullptr && *named != '\0' ? named : "log4cplus.properties";
  std::error_code error;
  if (std::filesystem::is_regular_file(file, error)) {
    LogConfigurator configurator(file.string());
    configurator.configure();
    return;
  }
  if (named != nullptr && *named != '\0') {
    std::cerr << "pitwarden-service: logging configuration " << file.string()
              << " not found; logging to standard output\n";
  }
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, false));
  console->setLayout(std::make_unique<ConsoleLayout>(JournalStream::isJournal(1)));
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.addAppender(console);
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
}
