/*
 * Runs an io_context on its own thread, kept alive by a work guard until stop().
 */
#include "LoopThread.h"

LoopThread::LoopThread() : io_(1), work_(io_.get_executor()), thread_([this] { io_.run(); }) {}

LoopThread::~LoopThread() {
  stop();
}

void LoopThread::stop() {
  if (thread_.joinable()) {
    work_.reset();
    io_.stop();
    thread_.join();
  }
}
