#include "LogFlusher.h"

#include <asio/post.hpp>

#include "LogWriter.h"

LogFlusher::~LogFlusher() {
  stop();
}

void LogFlusher::start() {
  const auto writer = LogWriter::current();
  if (!writer) {
    return;
  }
  writer->deferHandOffs(
      [executor = executor_](std::function<void()> handOff) { asio::post(executor, handOff); });
  started_ = true;
}

void LogFlusher::stop() {
  if (!started_) {
    return;
  }
  started_ = false;
  if (const auto writer = LogWriter::current()) {
    writer->handOffNow();
  }
}
