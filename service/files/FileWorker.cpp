/*
 * Runs jobs on a pool of one thread; stop() closes the queue under the mutex before joining, so no
 * job slips in behind it.
 */
#include "FileWorker.h"

#include <exception>
#include <utility>

#include <log4cplus/loggingmacros.h>
#include <asio/post.hpp>

#include "ServiceLogger.h"

FileWorker::~FileWorker() {
  stop();
}

void FileWorker::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    return;
  }
  asio::post(pool_, [job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(serviceLogger(), "A file job failed\n" << e.what());
    }
  });
}

void FileWorker::stop() {
  {
    // Released before the join: a job still running may call post(), which needs this mutex to
    // return.
    std::lock_guard lock(mutex_);
    if (std::exchange(stopping_, true)) {
      return;
    }
  }
  // Without the pool's stop(), its thread ends once every job queued is done.
  pool_.join();
}
