/*
 * Between start() and stop(), posts the writer's hand-offs to the executor; the destructor also
 * stops, and a repeated stop() does nothing.
 */
#include "LogFlusher.h"

#include <asio/post.hpp>

#include "LogWriter.h"

LogFlusher::~LogFlusher() {
  stop();
}

void LogFlusher::start() {
  if (writer_ == nullptr) {
    return;
  }
  writer_->deferHandOffs(
      [executor = executor_](std::function<void()> handOff) { asio::post(executor, handOff); });
  started_ = true;
}

void LogFlusher::stop() {
  if (!started_) {
    return;
  }
  started_ = false;
  writer_->handOffNow();
}
