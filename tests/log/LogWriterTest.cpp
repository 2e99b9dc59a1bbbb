#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogFormat.h"
#include "LogWriter.h"

// The log writer against an output of the test's own, which can be held up or made to fail.

namespace {

using namespace std::chrono_literals;

const std::string WARNING_LOGGER = LogWriter::LOGGER;

// What the output saw, shared with the test.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> writes;
  bool held = false;     // writes wait while held
  bool writing = false;  // a write waits now
  int failing = 0;       // the next writes fail, losing every record
  bool closed = false;

  std::string all() {
    std::lock_guard lock(mutex);
    std::string text;
    for (const auto& write : writes) {
      text += write;
    }
    return text;
  }
  void hold(bool held) {
    std::lock_guard lock(mutex);
    this->held = held;
    changed.notify_all();
  }
  template <class Predicate>
  bool waitUntil(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, predicate);
  }
};

class TestOutput : public LogOutput {
 public:
  explicit TestOutput(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

  std::size_t write(std::string_view bytes, std::span<const Record> records) override {
    std::unique_lock lock(seen_->mutex);
    seen_->writing = true;
    seen_->changed.notify_all();
    seen_->changed.wait(lock, [&] { return !seen_->held; });
    seen_->writing = false;
    seen_->changed.notify_all();
    if (seen_->failing > 0) {
      --seen_->failing;
      return records.size();
    }
    seen_->writes.emplace_back(bytes);
    return 0;
  }
  void close() override {
    std::lock_guard lock(seen_->mutex);
    seen_->closed = true;
  }

 private:
  std::shared_ptr<Seen> seen_;
};

LogWriter::Time someTime() {
  return LogWriter::Time(std::chrono::seconds(1777852800));
}

std::string warning(std::size_t dropped) {
  return "WARN " + WARNING_LOGGER + " - " +
         (dropped == 1 ? "1 log record was dropped: the output did not take it\n"
                       : std::to_string(dropped) +
                             " log records were dropped: the output did not take them\n");
}

// Ten bytes each.
std::string record(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "record %02d\n", number);
  return text;
}

class LogWriterTest : public testing::Test {
 protected:
  void start(std::size_t queueBytes = LogWriter::QUEUE_BYTES,
             const std::string& warningPattern = "%p %c - %m%n") {
    writer = std::make_shared<LogWriter>(queueBytes);
    LogWriter::Warnings warnings;
    warnings.format.emplace(LogFormat::fromPattern(warningPattern));
    channel = writer->open(std::make_unique<TestOutput>(seen), std::move(warnings));
    writer->start();
  }

  void push(int number) { writer->push(channel, record(number), someTime()); }

  ~LogWriterTest() override {
    seen->hold(false);
    if (writer) {
      writer->finish(10s);
    }
  }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<LogWriter> writer;
  LogWriter::Channel channel = 0;
};

TEST_F(LogWriterTest, EveryRecordReachesTheOutputWholeAndInOrder) {
  start();
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    push(i % 100);
    expected += record(i % 100);
  }
  ASSERT_TRUE(writer->finish(10s));
  EXPECT_EQ(seen->all(), expected);
}

// While the output takes nothing, its queue holds records up to its bound and counts the
// rest; the warning comes where they are missing, once the output takes records again.
TEST_F(LogWriterTest, RecordsBeyondTheBoundAreCountedAndWarnedAboutWhereTheyAreMissing) {
  start(10 * record(0).size());
  seen->hold(true);
  push(0);  // taken by the writer, whose write is held up
  ASSERT_TRUE(seen->waitUntil([&] { return seen->writing; }));
  for (int i = 1; i <= 30; ++i) {
    push(i);  // returns at once, output or not
  }
  seen->hold(false);
  ASSERT_TRUE(seen->waitUntil([&] { return seen->writes.size() >= 2; }));
  push(31);
  ASSERT_TRUE(writer->finish(10s));

  std::string expected = record(0);
  for (int i = 1; i <= 10; ++i) {
    expected += record(i);
  }
  expected += warning(20) + record(31);
  EXPECT_EQ(seen->all(), expected);
}

// The warning is made with no event behind it; an output whose pattern reads the thread, the
// NDC or the place in the code gets them empty, and the warning all the same.
TEST_F(LogWriterTest, TheWarningTakesAPatternThatReadsMoreThanItsFields) {
  start(10 * record(0).size(), "%t%x%F%L%l%M%b%p %c - %m%n");
  seen->hold(true);
  push(0);
  ASSERT_TRUE(seen->waitUntil([&] { return seen->writing; }));
  for (int i = 1; i <= 30; ++i) {
    push(i);
  }
  seen->hold(false);
  ASSERT_TRUE(seen->waitUntil([&] { return seen->writes.size() >= 2; }));
  push(31);
  ASSERT_TRUE(writer->finish(10s));
  EXPECT_THAT(seen->all(), testing::HasSubstr(warning(20) + record(31)));
}

// A write that fails (a reader that went away) loses its records; the next write that goes
// through starts with the warning, which counts a warning lost with them as its own count.
TEST_F(LogWriterTest, RecordsOfFailedWritesAreCountedAndWarnedAboutWhenAWriteGoesThrough) {
  start();
  seen->hold(true);
  push(1);
  ASSERT_TRUE(seen->waitUntil([&] { return seen->writing; }));
  push(2);
  push(3);
  {
    std::lock_guard lock(seen->mutex);
    seen->failing = 2;  // [1], then [warning(1), 2, 3]
  }
  seen->hold(false);
  ASSERT_TRUE(seen->waitUntil([&] { return seen->failing == 0 && !seen->writing; }));
  push(4);
  ASSERT_TRUE(writer->finish(10s));
  EXPECT_EQ(seen->all(), warning(3) + record(4));
}

TEST_F(LogWriterTest, FinishingGivesUpOnAnOutputThatTakesNothing) {
  start();
  seen->hold(true);
  push(1);
  ASSERT_TRUE(seen->waitUntil([&] { return seen->writing; }));
  EXPECT_FALSE(writer->finish(200ms));
  seen->hold(false);
  EXPECT_TRUE(writer->finish(10s));
  EXPECT_EQ(seen->all(), record(1));
}

// Once finished, the writer writes each record at once, on the thread that made it.
TEST_F(LogWriterTest, AfterFinishingRecordsAreWrittenAtOnce) {
  start();
  ASSERT_TRUE(writer->finish(10s));
  push(7);
  EXPECT_EQ(seen->all(), record(7));
}

// The loop's records: handed over together once its work is done, not one by one. A turn that
// made records puts the hand-off back once, for the next turn's records to join them.
TEST_F(LogWriterTest, ALoopsRecordsLeaveTogetherOnceItsWorkIsDone) {
  start();
  std::vector<std::function<void()>> posted;
  writer->deferHandOffs([&](std::function<void()> work) { posted.push_back(std::move(work)); });
  const auto turn = [&] {
    auto ready = std::move(posted);
    posted.clear();
    for (auto& work : ready) {
      work();
    }
  };
  for (int i = 1; i <= 5; ++i) {
    push(i);
  }
  EXPECT_EQ(posted.size(), 1u) << "one hand-off for the turn's records";
  turn();  // it made records: put off
  for (int i = 6; i <= 8; ++i) {
    push(i);
  }
  EXPECT_TRUE(seen->all().empty()) << "nothing is handed over during a turn";
  turn();  // records came meanwhile: put off again
  ASSERT_EQ(posted.size(), 1u);
  turn();  // none came: handed over
  EXPECT_TRUE(posted.empty());
  ASSERT_TRUE(seen->waitUntil([&] { return !seen->writes.empty(); }));
  writer->handOffNow();
  ASSERT_TRUE(writer->finish(10s));
  ASSERT_EQ(seen->writes.size(), 1u) << "one write for the records of both turns";
  std::string expected;
  for (int i = 1; i <= 8; ++i) {
    expected += record(i);
  }
  EXPECT_EQ(seen->writes[0], expected);
}

TEST_F(LogWriterTest, AClosedOutputIsClosedOnceItsRecordsAreWritten) {
  start();
  seen->hold(true);
  push(1);
  ASSERT_TRUE(seen->waitUntil([&] { return seen->writing; }));
  push(2);
  writer->close(channel);
  push(3);  // after the close: dropped
  EXPECT_FALSE(seen->closed);
  seen->hold(false);
  ASSERT_TRUE(writer->finish(10s));
  EXPECT_TRUE(seen->closed);
  EXPECT_EQ(seen->all(), record(1) + record(2));
}

}  // namespace
