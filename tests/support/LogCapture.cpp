/*
 * Attaches an appender to log4cplus's root logger and keeps a copy of each event that reaches it,
 * so that a test can query what was logged. Logging threads append under a mutex and then signal a
 * condition variable. Queries filter a copy taken under that mutex, while waitFor() sleeps on the
 * condition variable between looks at the live list.
 */
#include "LogCapture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "HostLogContext.h"

class LogCapture::Recorder : public log4cplus::Appender {
 public:
  // destructorImpl() has to run here, while the object is still a Recorder, because it calls the
  // virtual close().
  ~Recorder() override { destructorImpl(); }
  void close() override {}

  std::vector<Event> snapshot() const {
    std::lock_guard lock(eventsMutex);
    return events;
  }

  mutable std::mutex eventsMutex;
  mutable std::condition_variable added;
  std::vector<Event> events;

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    {
      std::lock_guard lock(eventsMutex);
      events.push_back({event.getLoggerName(), event.getLogLevel(), event.getMessage(),
                        event.getMDC(HostLogContext::KEY)});
    }
    added.notify_all();
  }
};

LogCapture::LogCapture() {
  auto* recorder = new Recorder();
  recorder_ = recorder;
  // The shared pointer owns the recorder; recorder_ is a typed view of the same object, valid
  // while appender_ holds it.
  appender_ = log4cplus::SharedAppenderPtr(recorder);
  log4cplus::Logger::getRoot().addAppender(appender_);
}

LogCapture::~LogCapture() {
  log4cplus::Logger::getRoot().removeAppender(appender_);
}

std::vector<LogCapture::Event> LogCapture::events() const {
  return recorder_->snapshot();
}

std::vector<std::string> LogCapture::messages(const std::string& logger,
                                              log4cplus::LogLevel level) const {
  std::vector<std::string> out;
  for (const auto& e : events()) {
    if (e.logger == logger && (level == log4cplus::NOT_SET_LOG_LEVEL || e.level == level)) {
      out.push_back(e.message);
    }
  }
  return out;
}

bool LogCapture::contains(const std::string& start) const {
  return count(start) > 0;
}

std::size_t LogCapture::count(const std::string& start) const {
  const auto all = events();
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(), [&](const Event& e) { return e.message.starts_with(start); }));
}

bool LogCapture::waitFor(const std::string& start, int timeoutMs) const {
  // The predicate reads the list directly: snapshot() would lock again the mutex that this thread
  // already holds.
  std::unique_lock lock(recorder_->eventsMutex);
  return recorder_->added.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return std::any_of(recorder_->events.begin(), recorder_->events.end(),
                       [&](const Event& e) { return e.message.starts_with(start); });
  });
}

void LogCapture::clear() {
  std::lock_guard lock(recorder_->eventsMutex);
  recorder_->events.clear();
}
