/*
 * Feeds a log4cplus appender in one of two ways, fixed at construction: for a file appender,
 * write() wraps runs of formatted records in events that PassingLayout outputs unchanged;
 * otherwise deliver() forwards whole events to the appender's own layout.
 */
#include "AppenderOutput.h"

#include <chrono>
#include <memory>

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>

namespace {

// The record's message is a batch of records formatted already.
class PassingLayout : public log4cplus::Layout {
 public:
  void formatAndAppend(log4cplus::tostream& output,
                       const log4cplus::spi::InternalLoggingEvent& event) override {
    const auto& bytes = event.getMessage();
    output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

}  // namespace

// The cast reads appender_, not the moved-from parameter, so appender_ must stay declared before
// takesBytes_.
AppenderOutput::AppenderOutput(log4cplus::SharedAppenderPtr appender)
    : appender_(std::move(appender)),
      takesBytes_(dynamic_cast<log4cplus::FileAppenderBase*>(appender_.get()) != nullptr) {
  if (takesBytes_) {
    appender_->setLayout(std::make_unique<PassingLayout>());
  }
}

std::size_t AppenderOutput::write(std::string_view bytes, std::span<const Record> records) {
  using std::chrono::seconds;
  // An append's record is a copy of its bytes: a long batch goes in parts of this size.
  constexpr std::size_t LARGEST_APPEND = 64 * 1024;
  std::size_t begin = 0;
  std::size_t first = 0;
  // The extra turn at records.size() appends the last run. Ends of 40000, 60000 and 70000 within
  // one second give two appends, 0 to 60000 and 60000 to 70000, as 70000 exceeds 65536.
  for (std::size_t i = 0; i <= records.size(); ++i) {
    const bool joins = i < records.size() && records[i].end - begin <= LARGEST_APPEND &&
                       std::chrono::floor<seconds>(records[i].time) ==
                           std::chrono::floor<seconds>(records[first].time);
    // A run's first record is taken whatever its size, so an oversized one goes whole and alone.
    if (i == first || joins) {
      continue;
    }
    const std::size_t end = records[i - 1].end;
    const log4cplus::spi::InternalLoggingEvent batch(
        appender_->getName(), log4cplus::INFO_LOG_LEVEL, std::string(), {},
        std::string(bytes.substr(begin, end - begin)), std::string(), std::string(),
        records[first].time, std::string(), -1);
    appender_->doAppend(batch);
    begin = end;
    first = i;
  }
  // doAppend() returns no result, so no record is counted as lost.
  return 0;
}

void AppenderOutput::deliver(const log4cplus::spi::InternalLoggingEvent& event) {
  appender_->doAppend(event);
}

void AppenderOutput::close() {
  appender_->close();
}
