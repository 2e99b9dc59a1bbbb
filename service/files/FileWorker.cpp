#include "FileWorker.h"

#include <exception>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Pitwarden");
  return instance;
}

}  // namespace

FileWorker::FileWorker() : thread_([this] { run(); }) {}

FileWorker::~FileWorker() {
  stop();
}

void FileWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FileWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void FileWorker::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(logger(), "A file job failed\n" << e.what());
    }
  }
}
