#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread that does the slow file work of the operator's files (rewrites flushed to the
// disk, reloads), one job after another in the order they were posted, so that no disk holds
// up the event loop. A job tells its outcome by posting back to whoever asked.
//
// post() may be called on any thread; stop() on any but the worker's own.
class FileWorker {
 public:
  FileWorker();
  // Does what is posted, then stops.
  ~FileWorker();

  FileWorker(const FileWorker&) = delete;
  FileWorker& operator=(const FileWorker&) = delete;

  // Queues `job` behind every job posted before. A job that throws is logged and the next one
  // runs. After stop(), nothing is queued.
  void post(std::function<void()> job);
  // Runs every job queued, then ends the thread. Idempotent.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};
