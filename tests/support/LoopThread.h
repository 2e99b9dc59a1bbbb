#pragma once

#include <thread>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "CallOn.h"

// An event loop on a thread of its own, for tests: the code under test runs on it as it does
// in the service, and the test hands work to it and waits for the result.
class LoopThread {
 public:
  LoopThread();
  // Stops the loop; the context goes last, after everything made on it.
  ~LoopThread();

  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  asio::io_context& context() { return io_; }
  // A new strand of the loop, as each host of the service gets.
  asio::any_io_executor strand() { return asio::make_strand(io_); }

  // Runs `work` on `executor` and returns what it returns (or throws what it throws).
  template <class Work>
  auto call(const asio::any_io_executor& executor, Work work) -> decltype(work()) {
    return callOn(executor, std::move(work));
  }

  // Stops the loop and waits for its thread; objects made on it may then be destroyed from
  // the test's thread. Idempotent.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};
