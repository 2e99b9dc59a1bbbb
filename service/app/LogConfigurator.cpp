#include "LogConfigurator.h"

#include <sstream>

#include <log4cplus/consoleappender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/factory.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/config.hxx>

#include "JournalStream.h"

namespace {

// Another layout's record with the record's syslog priority before each of its lines.
class JournalLayout : public log4cplus::Layout {
 public:
  explicit JournalLayout(std::unique_ptr<log4cplus::Layout> inner) : inner_(std::move(inner)) {}

  void formatAndAppend(log4cplus::tostream& output,
                       const log4cplus::spi::InternalLoggingEvent& event) override {
    // Called under the appender's lock, like the layout it wraps.
    record_.str({});
    inner_->formatAndAppend(record_, event);
    prefixed_.clear();
    JournalStream::appendWithPriority(prefixed_, event.getLogLevel(), record_.str());
    output.write(prefixed_.data(), static_cast<std::streamsize>(prefixed_.size()));
  }

 private:
  std::unique_ptr<log4cplus::Layout> inner_;
  std::ostringstream record_;
  std::string prefixed_;
};

}  // namespace

LogConfigurator::LogConfigurator(const std::string& file) : PropertyConfigurator(file) {}

void LogConfigurator::configure() {
  PropertyConfigurator::configure();
  unsigned asked = 0;
  if (!getProperties().getUInt(asked, "threadPoolSize")) {
    log4cplus::setThreadPoolSize(1);
  }
}

std::unique_ptr<log4cplus::Layout> LogConfigurator::makeLayout(
    const log4cplus::helpers::Properties& appender) {
  if (appender.exists("layout")) {
    auto* factory = log4cplus::spi::getLayoutFactoryRegistry().get(appender.getProperty("layout"));
    if (factory != nullptr) {
      return factory->createObject(appender.getPropertySubset("layout."));
    }
  }
  return std::make_unique<log4cplus::SimpleLayout>();
}

void LogConfigurator::addAppender(log4cplus::Logger& logger,
                                  log4cplus::SharedAppenderPtr& appender) {
  const std::string name = appender->getName();
  if (dynamic_cast<log4cplus::ConsoleAppender*>(appender.get()) != nullptr &&
      !prefixed_.contains(name)) {
    prefixed_.insert(name);
    const auto properties = getProperties().getPropertySubset("appender." + name + ".");
    bool toStandardError = false;
    properties.getBool(toStandardError, "logToStdErr");
    if (JournalStream::isJournal(toStandardError ? 2 : 1)) {
      appender->setLayout(std::make_unique<JournalLayout>(makeLayout(properties)));
    }
  }
  PropertyConfigurator::addAppender(logger, appender);
}
