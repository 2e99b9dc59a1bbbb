#pragma once

#include <functional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

// Turns the requests to end the process into one call on the event loop: SIGINT and SIGTERM,
// and on Windows also the console's Ctrl+C, Ctrl+Break and close (and the user's logoff or
// the system's shutdown). For a console event Windows ends the process once its handler
// returns, so the handler waits (a few seconds at most) until the loop has stopped.
//
// Made on the thread that will run the loop, before it runs; signals that come before
// onStop() is called wait for it.
//
// A process is ended by a stop or reload signal that comes before it handles them: hold()
// makes them wait from the first instant (the threads started later inherit that), and
// release(), once the service can take them, lets them through, a reload that came meanwhile
// among them.
class StopSignals {
 public:
  // Blocks SIGINT, SIGTERM and SIGHUP on the calling thread (nothing on Windows, whose console
  // events wait for the handler StopSignals sets).
  static void hold();
  // Unblocks them on the calling thread; those that came meanwhile are delivered now.
  static void release();

  explicit StopSignals(asio::io_context& io);
  // The loop has stopped: a console event waiting for it may let the process end.
  ~StopSignals();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // `stop` is called once, on the loop, at the first request, with its name ("SIGTERM").
  void onStop(std::function<void(const std::string& request)> stop);
  // `reload` is called on the loop at each SIGHUP (where there is one), which otherwise
  // changes nothing; set before onStop().
  void onReload(std::function<void()> reload);

 private:
  // The console's handler reaches the loop through it (Windows only).
  [[maybe_unused]] asio::io_context& io_;
  asio::signal_set signals_;
  void wait();

  std::function<void(const std::string&)> stop_;
  std::function<void()> reload_;
  bool stopping_ = false;
};
