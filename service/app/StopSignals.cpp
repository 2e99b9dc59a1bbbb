#include "StopSignals.h"

#include <csignal>

#include <asio/post.hpp>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// What the console handler, which runs on a thread of its own, shares with the loop.
struct ConsoleStop {
  std::mutex mutex;
  std::condition_variable loopStopped;
  asio::io_context* io = nullptr;
  std::function<void()> request;
  bool stopped = false;
};

ConsoleStop& consoleStop() {
  static ConsoleStop instance;
  return instance;
}

BOOL WINAPI consoleEvent(DWORD /*event*/) {
  auto& shared = consoleStop();
  std::unique_lock lock(shared.mutex);
  if (shared.io == nullptr || shared.stopped) {
    return TRUE;
  }
  asio::post(*shared.io, shared.request);
  // Windows ends the process when this returns: let the loop close the sessions first.
  shared.loopStopped.wait_for(lock, std::chrono::seconds(4), [&] { return shared.stopped; });
  return TRUE;
}

}  // namespace
#endif

StopSignals::StopSignals(asio::io_context& io) : io_(io), signals_(io) {
#ifdef _WIN32
  signals_.add(SIGTERM);
  auto& shared = consoleStop();
  {
    std::lock_guard lock(shared.mutex);
    shared.io = &io_;
    shared.stopped = false;
    shared.request = [this] {
      if (!stopping_ && stop_) {
        stopping_ = true;
        stop_();
      }
    };
  }
  SetConsoleCtrlHandler(consoleEvent, TRUE);
#else
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
#endif
#ifdef SIGHUP
  signals_.add(SIGHUP);
#endif
}

StopSignals::~StopSignals() {
#ifdef _WIN32
  SetConsoleCtrlHandler(consoleEvent, FALSE);
  auto& shared = consoleStop();
  {
    std::lock_guard lock(shared.mutex);
    shared.stopped = true;
    shared.io = nullptr;
  }
  shared.loopStopped.notify_all();
#endif
}

void StopSignals::onStop(std::function<void()> stop) {
  stop_ = std::move(stop);
  wait();
}

void StopSignals::onReload(std::function<void()> reload) {
  reload_ = std::move(reload);
}

void StopSignals::wait() {
  signals_.async_wait([this](const std::error_code& error, [[maybe_unused]] int number) {
    if (error || stopping_) {
      return;
    }
#ifdef SIGHUP
    if (number == SIGHUP) {
      if (reload_) {
        reload_();
      }
      wait();
      return;
    }
#endif
    stopping_ = true;
    stop_();
  });
}
