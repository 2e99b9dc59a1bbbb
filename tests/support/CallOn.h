#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

// Runs `work` on `executor` (a loop another thread runs) and returns what it returns, or throws
// what it throws. Throws std::runtime_error when it has not run within `timeout`.
template <class Work>
auto callOn(const asio::any_io_executor& executor, Work work,
            std::chrono::milliseconds timeout = std::chrono::seconds(20)) -> decltype(work()) {
  using Result = decltype(work());
  // Shared: the loop may still run it after a test has given up waiting.
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
  auto result = task->get_future();
  asio::post(executor, [task] { (*task)(); });
  if (result.wait_for(timeout) != std::future_status::ready) {
    throw std::runtime_error("the event loop did not run the work in time");
  }
  return result.get();
}
