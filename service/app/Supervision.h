#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

class Host;
class HostRoster;

// Tests every host's session once per period (a minute by default): each test runs on its
// host's strand, all of them at once, so a host that is slow to answer or unreachable delays
// no other (the attempts they lead to take their turn for a descriptor, in list order). The first
// pass comes one period after start(). The hosts are those of the list at the time of each pass;
// `beforePass`, when given, runs at the start of each.
//
// start() and stop() are called on the executor given (the event loop's own).
class Supervision {
 public:
  Supervision(asio::any_io_executor executor, const HostRoster& hosts,
              std::chrono::milliseconds interval, std::function<void()> beforePass = {});

  void start();
  void stop();

 private:
  void waitForNextPass();

  asio::steady_timer timer_;
  const HostRoster& hosts_;
  const std::chrono::milliseconds interval_;
  const std::function<void()> beforePass_;
  bool stopped_ = false;
};
