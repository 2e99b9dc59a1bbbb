/*
 * Brings signals and Windows console events to the event loop, where the first stop request calls
 * stop_ and sets stopping_ so that later ones are ignored. Signals arrive through an asio signal
 * set that wait() arms again after a reload. Console events arrive on another thread and are
 * posted to the loop through a shared, mutex-guarded record.
 */
#include "StopSignals.h"

#include <csignal>
#include <string>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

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
  std::function<void(const std::string&)> request;
  bool stopped = false;
};

// The console handler takes no context argument, so it finds the loop through this one instance.
ConsoleStop& consoleStop() {
  static ConsoleStop instance;
  return instance;
}

std::string eventName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "the console's close";
    case CTRL_LOGOFF_EVENT:
      return "the user's logoff";
    case CTRL_SHUTDOWN_EVENT:
      return "the system's shutdown";
    default:
      return "console event " + std::to_string(event);
  }
}

BOOL WINAPI consoleEvent(DWORD event) {
  auto& shared = consoleStop();
  std::unique_lock lock(shared.mutex);
  if (shared.io == nullptr || shared.stopped) {
    return TRUE;
  }
  asio::post(*shared.io, [request = shared.request, name = eventName(event)] { request(name); });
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
    // Runs on the loop, like the signal path, so both can share stopping_ without a lock.
    shared.request = [this](const std::string& name) {
      if (!stopping_ && stop_) {
        stopping_ = true;
        stop_(name);
      }
    };
  }
  // Installed once the record is filled, so that an event finds a loop to post to.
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
    // Set under the mutex, so that a handler about to wait cannot miss the change.
    shared.stopped = true;
    shared.io = nullptr;
  }
  shared.loopStopped.notify_all();
#endif
}

#ifdef _WIN32
void StopSignals::hold() {}

void StopSignals::release() {}
#else
namespace {

sigset_t heldSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void StopSignals::hold() {
  const sigset_t set = heldSignals();
  // Adds to the thread's mask and leaves other signals as they were. A blocked signal is pending
  // just once: two SIGHUPs meanwhile give one reload.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::release() {
  const sigset_t set = heldSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
#endif

void StopSignals::onStop(std::function<void(const std::string& request)> stop) {
  stop_ = std::move(stop);
  wait();
}

void StopSignals::onReload(std::function<void()> reload) {
  reload_ = std::move(reload);
}

void StopSignals::wait() {
  signals_.async_wait([this](const std::error_code& error, [[maybe_unused]] int number) {
    // The error is tested first, since a cancelled wait may complete when this object is gone.
    if (error || stopping_) {
      return;
    }
#ifdef SIGHUP
    if (number == SIGHUP) {
      if (reload_) {
        reload_();
      }
      // One async_wait delivers one signal, so a reload has to arm the next; a stop does not.
      wait();
      return;
    }
#endif
    stopping_ = true;
    stop_(number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : std::to_string(number));
  });
}
