#pragma once

#include <functional>
#include <mutex>

#include <asio/thread_pool.hpp>

// One thread that does the slow file work of the operator's files (rewrites flushed to the
// disk, looks and reloads), one job after another in the order they were posted, so that no
// disk holds up the event loop: an Asio pool of one thread. A job tells its outcome by posting
// back to whoever asked.
//
// post() may be called on any thread; stop() on any but the worker's own.
class FileWorker {
 public:
  FileWorker() = default;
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
  std::mutex mutex_;
  bool stopping_ = false;
  asio::thread_pool pool_{1};
};
