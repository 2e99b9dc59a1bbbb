#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

// Whether the calling thread is running work of `executor` now: for the loop's own executor,
// a thread in its run(); for a strand, inside the strand. An executor of another kind cannot
// tell, and counts as yes. For the contracts of "called on the host's strand only", asserted
// in debug builds as in assert(runsOn(strand_)).
inline bool runsOn(const asio::any_io_executor& executor) {
  using Loop = asio::io_context::executor_type;
  if (const auto* loop = executor.target<Loop>()) {
    return loop->running_in_this_thread();
  }
  if (const auto* strand = executor.target<asio::strand<Loop>>()) {
    return strand->running_in_this_thread();
  }
  return true;
}
