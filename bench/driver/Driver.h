#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "SimHost.h"

// The simulated LFS side of a benchmark: one thread, one event loop, every host on it.
class Driver {
 public:
  using Clock = EventLoop::Clock;

  EventLoop& loop() { return loop_; }

  SimHost& addHost(SimHost::Options options);
  SimHost& host(std::size_t index) { return *hosts_.at(index); }
  std::size_t hostCount() const { return hosts_.size(); }

  // How many of the hosts that answer are in session, and whether all of them are.
  std::size_t answeringInSession() const;
  std::size_t answeringCount() const;
  bool everyAnsweringHostInSession() const { return answeringInSession() == answeringCount(); }
  // "12 of 180 hosts in session (40 had been)": for the report of a wait that fell short.
  std::string describeSessions() const;
  // When the last answering host came into session; none while one is still out.
  std::optional<Clock::time_point> lastSessionStart() const;

 private:
  EventLoop loop_;
  std::vector<std::unique_ptr<SimHost>> hosts_;
};
