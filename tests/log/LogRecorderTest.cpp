#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <log4cplus/logger.h>

#include "HostLogContext.h"
#include "LogCapture.h"
#include "LogFormat.h"
#include "LogRecorder.h"
#include "LogWriter.h"
#include "QueuedAppender.h"

// Where a LogRecorder's records go: the outputs its logger's appenders name as the logging is
// set up now, whether they reach them straight or through log4cplus.

namespace {

using namespace std::chrono_literals;

const std::string PATTERN = "%p %c%X{host} - %m%n";

class TextOutput : public LogOutput {
 public:
  explicit TextOutput(std::shared_ptr<std::string> text) : text_(std::move(text)) {}

  std::size_t write(std::string_view bytes, std::span<const Record> /*records*/) override {
    std::lock_guard lock(mutex_);
    text_->append(bytes);
    return 0;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::string> text_;
};

LogRecorder::Time someTime() {
  return LogRecorder::Time(std::chrono::seconds(1777852800));
}

class LogRecorderTest : public testing::Test {
 protected:
  // An appender of the writer's that writes to `text`.
  log4cplus::SharedAppenderPtr queued(const std::shared_ptr<std::string>& text) {
    LogWriter::Warnings warnings;
    warnings.format.emplace(LogFormat::fromPattern(PATTERN));
    const auto channel = writer->open(std::make_unique<TextOutput>(text), warnings);
    return log4cplus::SharedAppenderPtr(
        new QueuedAppender(writer, channel, LogFormat::fromPattern(PATTERN), false));
  }

  ~LogRecorderTest() override {
    logger.removeAllAppenders();
    logger.setAdditivity(true);
    writer->finish(10s);
  }

  log4cplus::Logger logger = log4cplus::Logger::getInstance("it.corvane.test.Recorder");
  std::shared_ptr<LogWriter> writer = std::make_shared<LogWriter>();
};

// The logging is set up anew (another output in place of the first): once the writer is told,
// the recorder's next records go where the new set-up says, not where the old one did.
TEST_F(LogRecorderTest, RecordsFollowANewSetUp) {
  const auto first = std::make_shared<std::string>();
  const auto second = std::make_shared<std::string>();
  logger.setAdditivity(false);
  logger.addAppender(queued(first));
  writer->setUpChanged();
  writer->start();
  LogRecorder recorder(logger, writer.get());
  {
    const HostLogContext host("[10.0.0.7:29999]");
    recorder.log(log4cplus::INFO_LOG_LEVEL, someTime(), {"alice is trying to execute ", "$kick"});
  }

  logger.removeAllAppenders();
  logger.addAppender(queued(second));
  writer->setUpChanged();
  recorder.log(log4cplus::WARN_LOG_LEVEL, someTime(), {"after", " the change"});
  ASSERT_TRUE(writer->finish(10s));

  EXPECT_EQ(*first,
            "INFO it.corvane.test.Recorder[10.0.0.7:29999] - alice is trying to execute $kick\n");
  EXPECT_EQ(*second, "WARN it.corvane.test.Recorder - after the change\n");
}

// Without a writer, or with appenders that are not the writer's own, records go through
// log4cplus, to whatever appenders the loggers have.
TEST_F(LogRecorderTest, RecordsGoThroughLog4cplusToAppendersNotTheWriters) {
  for (const bool withWriter : {false, true}) {
    SCOPED_TRACE(withWriter ? "a writer whose appenders are elsewhere" : "no writer");
    const LogCapture capture;  // on the root logger
    const auto elsewhere = std::make_shared<std::string>();
    log4cplus::Logger other = log4cplus::Logger::getInstance("it.corvane.test.Other");
    other.setAdditivity(false);
    other.addAppender(queued(elsewhere));
    writer->setUpChanged();
    LogRecorder recorder(logger, withWriter ? writer.get() : nullptr);
    {
      const HostLogContext host("[10.0.0.7:29999]");
      recorder.log(log4cplus::INFO_LOG_LEVEL, someTime(), {"alice is ", "authorized for $kick"});
    }
    other.removeAllAppenders();

    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].logger, "it.corvane.test.Recorder");
    EXPECT_EQ(events[0].message, "alice is authorized for $kick");
    EXPECT_EQ(events[0].host, "[10.0.0.7:29999]");
    EXPECT_EQ(*elsewhere, "");
  }
}

}  // namespace
