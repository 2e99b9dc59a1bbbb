#pragma once

#include <memory>
#include <set>
#include <string>

#include <log4cplus/configurator.h>
#include <log4cplus/layout.h>

// Reads the operator's log4cplus properties as log4cplus's own configurator does, and then:
//   - keeps log4cplus's pool of threads (for appenders with AsyncAppend) to one thread,
//     unless the file sets log4cplus.threadPoolSize: log4cplus's configurator would start
//     four whatever the service asked for before;
//   - starts each line of a console appender that writes to the journal with the record's
//     syslog priority (JournalStream).
class LogConfigurator : public log4cplus::PropertyConfigurator {
 public:
  explicit LogConfigurator(const std::string& file);

  void configure() override;

  // A new layout as the properties of one appender (its "appender.NAME." subset) describe
  // it: log4cplus's default, SimpleLayout, when they name none.
  static std::unique_ptr<log4cplus::Layout> makeLayout(
      const log4cplus::helpers::Properties& appender);

 protected:
  void addAppender(log4cplus::Logger& logger, log4cplus::SharedAppenderPtr& appender) override;

 private:
  // Appenders already given their journal layout: an appender may serve several loggers.
  std::set<std::string> prefixed_;
};
