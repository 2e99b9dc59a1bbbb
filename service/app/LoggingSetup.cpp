/*
 * Creates the log writer, gives it outputs from one of three set-ups, then starts and returns it.
 * A properties file that exists wins, then the built-in properties for a consoleless process, and
 * otherwise one appender on the root logger. The first two go through LogConfigurator, while the
 * last opens its channel here. In each case the outputs are opened before the writer starts.
 */
#include "LoggingSetup.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string_view>

#include <log4cplus/helpers/property.h>
#include <log4cplus/logger.h>
#include <log4cplus/config.hxx>

#include "DescriptorOutput.h"
#include "JournalStream.h"
#include "LogConfigurator.h"
#include "LogFormat.h"
#include "QueuedAppender.h"

namespace {

// Unset or empty means the default. The whole text must be a number: "4096" gives 4096, while
// "4096k", "-1", "0" and a value too large for std::size_t throw, before any logging is set up.
std::size_t queueBytes() {
  const char* value = std::getenv("PITWARDEN_LOG_QUEUE_BYTES");
  std::size_t bytes = 0;
  if (value == nullptr || *value == '\0') {
    return LogWriter::QUEUE_BYTES;
  }
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (error != std::errc() || end != text.data() + text.size() || bytes == 0) {
    throw std::invalid_argument("PITWARDEN_LOG_QUEUE_BYTES must be a positive number of bytes");
  }
  return bytes;
}

}  // namespace

std::shared_ptr<LogWriter> configureLogging(std::string* setup, bool consoleless) {
  // log4cplus keeps a pool of threads for asynchronous appenders, four by default, which
  // nothing needs but such an appender (a configuration may ask for more with
  // log4cplus.threadPoolSize): one, its least.
  log4cplus::setThreadPoolSize(1);
  auto writer = std::make_shared<LogWriter>(queueBytes());
  const char* named = std::getenv("PITWARDEN_LOG_CONFIG");
  const std::filesystem::path file =
      named != nullptr && *named != '\0' ? named : "log4cplus.properties";
  std::error_code error;
  // With the error code given, a path that cannot be examined counts as no file instead of
  // throwing.
  if (std::filesystem::is_regular_file(file, error)) {
    LogConfigurator configurator(file.string(), writer);
    configurator.configure();
    if (setup != nullptr) {
      *setup = "set up by " + std::filesystem::absolute(file).string();
    }
  } else if (consoleless) {
    std::istringstream properties(ZIP_LOG_SETUP);
    LogConfigurator configurator(log4cplus::helpers::Properties(properties), writer);
    configurator.configure();
    if (setup != nullptr) {
      *setup = "to " + (std::filesystem::absolute("logs") / "pitwarden.log").string() +
               ", the built-in setup";
    }
  } else {
    if (named != nullptr && *named != '\0') {
      std::cerr << "pitwarden-service: logging configuration " << file.string()
                << " not found; logging to standard output\n";
    }
    const bool journal = JournalStream::isJournal(1);
    if (setup != nullptr) {
      *setup = journal ? "to standard output, the journal" : "to standard output";
    }
    LogWriter::Warnings warnings;
    warnings.format.emplace(LogFormat::fromPattern(DEFAULT_PATTERN));
    warnings.journal = journal;
    // The channel's warnings and the appender's records share one format and one journal flag, so
    // warnings is not moved here.
    const auto channel = writer->open(std::make_unique<DescriptorOutput>(1), warnings);
    log4cplus::SharedAppenderPtr console(
        new QueuedAppender(writer, channel, *warnings.format, journal));
    console->setName("console");
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(console);
    root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    // The other two branches get this call from LogConfigurator::configure().
    writer->setUpChanged();
  }
  writer->start();
  return writer;
}
