/*
 * Swaps each log4cplus appender for a wrapper that feeds the shared log writer, while the base
 * class does the parsing. configure() edits the properties first; the base configurator then
 * builds the appenders and passes each one to addAppender() for the logger it serves. That method
 * gets the wrapper from queued(), which opens a writer channel for it and moves the threshold and
 * filters over.
 */
#include "LogConfigurator.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/logger.h>
#include <log4cplus/config.hxx>

#include "AppenderOutput.h"
#include "DailyFileAppender.h"
#include "DescriptorOutput.h"
#include "JournalStream.h"
#include "LogFormat.h"
#include "QueuedAppender.h"

LogConfigurator::LogConfigurator(const std::string& file, std::shared_ptr<LogWriter> writer)
    : PropertyConfigurator(file), writer_(std::move(writer)) {}

LogConfigurator::LogConfigurator(const log4cplus::helpers::Properties& properties,
                                 std::shared_ptr<LogWriter> writer)
    : PropertyConfigurator(properties), writer_(std::move(writer)) {}

void LogConfigurator::configure() {
  // Daily files that stay right across stops (DailyFileAppender).
  DailyFileAppender::registerFactory();
  const auto appenders = properties.getPropertySubset("appender.");
  // A name without a dot, such as "appender.file", holds a class name; "appender.file.Layout" is a
  // setting and is passed over. The swap has to come before the base configure(), which creates
  // the appenders from these properties.
  for (const auto& name : appenders.propertyNames()) {
    if (name.find('.') == std::string::npos &&
        appenders.getProperty(name) == DailyFileAppender::REPLACES) {
      properties.setProperty("appender." + name, DailyFileAppender::CLASS_NAME);
    }
  }
  PropertyConfigurator::configure();
  writer_->setUpChanged();
  unsigned asked = 0;
  // Asked after the base configure(), which sets the pool size itself and would undo an earlier
  // call.
  if (!getProperties().getUInt(asked, "threadPoolSize")) {
    log4cplus::setThreadPoolSize(1);
  }
}

void LogConfigurator::addAppender(log4cplus::Logger& logger,
                                  log4cplus::SharedAppenderPtr& appender) {
  // One wrapper, and so one channel, per name: a second logger naming the same appender finds the
  // entry filled.
  auto& wrapper = queued_[appender->getName()];
  if (!wrapper) {
    wrapper = queued(appender);
  }
  PropertyConfigurator::addAppender(logger, wrapper);
}

log4cplus::SharedAppenderPtr LogConfigurator::queued(const log4cplus::SharedAppenderPtr& appender) {
  const std::string& name = appender->getName();
  const auto properties = getProperties().getPropertySubset("appender." + name + ".");
  const auto threshold = appender->getThreshold();
  const auto filter = appender->getFilter();
  LogWriter::Warnings warnings;
  warnings.threshold = threshold;
  warnings.filter = filter;
  log4cplus::SharedAppenderPtr wrapper;
  if (dynamic_cast<log4cplus::ConsoleAppender*>(appender.get()) != nullptr) {
    bool toStandardError = false;
    properties.getBool(toStandardError, "logToStdErr");
    const int descriptor = toStandardError ? 2 : 1;
    LogFormat format = LogFormat::fromAppender(properties);
    warnings.format.emplace(format);
    warnings.journal = JournalStream::isJournal(descriptor);
    // Read before warnings is moved from; format is likewise a separate copy, since the wrapper
    // needs both afterwards.
    const bool journal = warnings.journal;
    const auto channel =
        writer_->open(std::make_unique<DescriptorOutput>(descriptor), std::move(warnings));
    wrapper = log4cplus::SharedAppenderPtr(
        new QueuedAppender(writer_, channel, std::move(format), journal));
  } else {
    auto output = std::make_unique<AppenderOutput>(appender);
    const bool events = output->takesEvents();
    if (!events) {
      warnings.format.emplace(LogFormat::fromAppender(properties));
    }
    // Passed without a move, as the wrapper below still reads warnings.format, which is set only
    // when the output takes no whole events.
    const auto channel = writer_->open(std::move(output), warnings);
    wrapper = log4cplus::SharedAppenderPtr(
        events ? new QueuedAppender(writer_, channel)
               : new QueuedAppender(writer_, channel, *warnings.format, false));
    // Its threshold and filters are the wrapper's now, applied as records are made.
    appender->setThreshold(log4cplus::NOT_SET_LOG_LEVEL);
    appender->setFilter(log4cplus::spi::FilterPtr());
  }
  wrapper->setName(name);
  wrapper->setThreshold(threshold);
  wrapper->setFilter(filter);
  return wrapper;
}
