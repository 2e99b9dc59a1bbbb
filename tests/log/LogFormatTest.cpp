#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <log4cplus/layout.h>
#include <log4cplus/mdc.h>
#include <log4cplus/ndc.h>
#include <log4cplus/spi/factory.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/threads.h>

#include "HostLogContext.h"
#include "LogFormat.h"

// The compiled formats against log4cplus's own layouts: an operator's pattern must read as it
// always did, byte for byte.

namespace {

using log4cplus::helpers::Time;
using namespace std::chrono;

struct Record {
  std::string logger;
  log4cplus::LogLevel level;
  std::string message;
  Time time;
};

Time at(int secondsAfterMidnight, long long micros) {
  // 2026-05-04 00:00:00 UTC, and the given time of that day.
  return Time(seconds(1777852800 + secondsAfterMidnight) + microseconds(micros));
}

const std::vector<Record> RECORDS = {
    {"it.corvane.LFS.Pitwarden.Host", log4cplus::INFO_LOG_LEVEL,
     "alice is trying to execute $kick Bob", at(43390, 125007)},
    {"it.corvane.LFS.Pitwarden.Host", log4cplus::INFO_LOG_LEVEL, "alice is authorized for $kick",
     at(43390, 999999)},
    {"it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::FATAL_LOG_LEVEL,
     "Failed to parse port number from the following host line:\n127.0.0.1;x;***", at(43391, 0)},
    {"Top", log4cplus::WARN_LOG_LEVEL, "", at(86399, 1000)},
    {".Leading.dot", log4cplus::DEBUG_LOG_LEVEL, "d", at(0, 5)},
    {"", log4cplus::TRACE_LOG_LEVEL, "t", at(1, 999000)},
};

std::string byLog4cplus(log4cplus::Layout& layout, const log4cplus::spi::InternalLoggingEvent& e) {
  std::ostringstream out;
  layout.formatAndAppend(out, e);
  return out.str();
}

// As a logger on this thread makes it, at the record's time.
log4cplus::spi::InternalLoggingEvent eventOf(const Record& record) {
  return log4cplus::spi::InternalLoggingEvent(
      record.logger, record.level, log4cplus::getNDC().get(), log4cplus::getMDC().getContext(),
      record.message, log4cplus::thread::getCurrentThreadName(),
      log4cplus::thread::getCurrentThreadName2(), record.time, "dir/File.cpp", 42, "run");
}

// Every conversion log4cplus's PatternLayout knows, with widths and the parser's quirks.
const std::vector<std::string> PATTERNS = {
    "%D{%Y-%m-%d %H:%M:%S,%q} %-5p %c%X{host} - %m%n",
    "%D{%Y-%m-%d %H:%M:%S} %-5p %c%X{host} - %m%n",
    "%d{%H:%M:%S.%Q %%q %s} [%t] %5p %c{2} <%x> - %m%n",
    "%.3p|%-10.4c|%10c{1}|%c{9}|%X|%X{none}|%%|%n",
    "%-20.-5m|%8.3p|%-3.1c",
    "%D %d{%q}%d{%Q}|%d{}|%i|%F:%L|%l|%M|%b|%h|%H|%E{PITWARDEN_FORMAT_TEST}",
    "plain text with no conversion",
    "",
    "%m %z %-3y %5",
    "ends with a percent %",
    "dangling %-",
    "bad %.x then %p",
    "%c{",
};

class LogFormatTest : public testing::Test {
 protected:
  LogFormatTest() {
    ::setenv("PITWARDEN_FORMAT_TEST", "from the environment", 1);
    log4cplus::getNDC().push("outer");
    log4cplus::getNDC().push("inner");
  }
  ~LogFormatTest() override {
    log4cplus::getNDC().remove();
    log4cplus::getMDC().clear();
  }
};

TEST_F(LogFormatTest, PatternsGiveWhatLog4cplusGives) {
  for (const auto& pattern : PATTERNS) {
    SCOPED_TRACE("pattern \"" + pattern + "\"");
    log4cplus::PatternLayout theirs(pattern);
    auto ours = LogFormat::fromPattern(pattern);
    // One format for all the records in turn: its caches change with the second and the level.
    for (const bool withHost : {false, true}) {
      std::optional<HostLogContext> host;
      if (withHost) {
        host.emplace("[10.0.0.7:29999]");
      }
      for (const auto& record : RECORDS) {
        const auto event = eventOf(record);
        std::string formatted;
        ours.append(formatted, event);
        EXPECT_EQ(formatted, byLog4cplus(theirs, event)) << record.message;
      }
    }
  }
}

// The layout an appender gets from its properties: SimpleLayout without one, a PatternLayout
// from ConversionPattern (or the older Pattern), any other layout, and a pattern with a
// conversion not compiled here, by log4cplus itself.
TEST_F(LogFormatTest, AppenderPropertiesNameTheLayout) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> properties;
    bool compiled;
  } cases[] = {
      {"none", {}, true},
      {"simple", {{"layout", "log4cplus::SimpleLayout"}}, true},
      {"pattern",
       {{"layout", "log4cplus::PatternLayout"}, {"layout.ConversionPattern", "%p %c - %m%n"}},
       true},
      {"old pattern key",
       {{"layout", "log4cplus::PatternLayout"}, {"layout.Pattern", "%m|%n"}},
       true},
      {"relative time",
       {{"layout", "log4cplus::PatternLayout"}, {"layout.ConversionPattern", "%r %m%n"}},
       false},
      // A conversion this class does not know, such as one a newer log4cplus brings.
      {"unknown conversion",
       {{"layout", "log4cplus::PatternLayout"},
        {"layout.ConversionPattern", "%p %-5z%5.2y - %m%n"}},
       false},
      {"TTCC", {{"layout", "log4cplus::TTCCLayout"}, {"layout.DateFormat", "%H:%M:%S"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log4cplus::helpers::Properties properties;
    for (const auto& [key, value] : c.properties) {
      properties.setProperty(key, value);
    }
    auto ours = LogFormat::fromAppender(properties);
    EXPECT_EQ(ours.usesLayout(), !c.compiled);
    std::unique_ptr<log4cplus::Layout> theirs;
    if (properties.exists("layout")) {
      theirs = log4cplus::spi::getLayoutFactoryRegistry()
                   .get(properties.getProperty("layout"))
                   ->createObject(properties.getPropertySubset("layout."));
    } else {
      theirs = std::make_unique<log4cplus::SimpleLayout>();
    }
    for (const auto& record : RECORDS) {
      const auto event = eventOf(record);
      std::string formatted;
      ours.append(formatted, event);
      if (c.name == "relative time" || c.name == "TTCC") {
        // Both count from log4cplus's own start: compare what does not depend on the clock.
        EXPECT_NE(formatted.find(record.message), std::string::npos) << formatted;
      } else {
        EXPECT_EQ(formatted, byLog4cplus(*theirs, event));
      }
    }
  }
}

// Records made without an event (LogRecorder) read as records made with one.
TEST_F(LogFormatTest, FieldsAloneGiveWhatTheirEventGives) {
  const HostLogContext host("[10.0.0.7:29999]");
  for (const auto& pattern : PATTERNS) {
    SCOPED_TRACE("pattern \"" + pattern + "\"");
    auto format = LogFormat::fromPattern(pattern);
    if (format.needsEvent()) {
      continue;
    }
    for (const auto& record : RECORDS) {
      std::string fromFields;
      format.append(fromFields,
                    LogFormat::Fields{record.time, record.level, record.logger, record.message});
      std::string fromEvent;
      format.append(fromEvent, eventOf(record));
      EXPECT_EQ(fromFields, fromEvent);
    }
  }
}

}  // namespace
