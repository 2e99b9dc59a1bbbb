#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "Driver.h"
#include "RelayProcess.h"

// The stuck-output part of the relay benchmark: the service with its default logging, its
// standard output a pipe the benchmark reads, or stops reading for a while (a stalled
// journal, a `| less` left waiting, a console paused by a selection). Two simulated hosts:
// one floods the service with commands, whose records fill the pipe, while the other's
// commands come at 1,000 a second and their latency is measured, first with the output read,
// then with it not read, then read again until the service's warning about dropped records
// comes out.
class StuckOutput {
 public:
  using Clock = EventLoop::Clock;

  struct Plan {
    Clock::duration phase = std::chrono::seconds(10);      // each of the two measured phases
    std::size_t floodPerTick = 50;                         // the flooding host's commands ...
    Clock::duration tick = std::chrono::milliseconds(10);  // ... every tick
    Clock::duration spacing = std::chrono::milliseconds(1);
  };

  struct Phase {
    std::vector<std::chrono::nanoseconds> latencies;  // of the measured host's commands
    std::size_t sent = 0;
    std::size_t lost = 0;  // never came back, not even once the output was read again
  };

  struct Figures {
    std::string failure;  // what stopped the measurement early; empty when it ran through
    Phase read;
    Phase stuck;
    std::size_t floodSent = 0;
    std::size_t floodLost = 0;
    // The sum of the counts in the service's warnings about dropped records, and when the
    // first came out after reading resumed; none when no warning came.
    std::optional<long long> droppedRecords;
    std::optional<Clock::duration> warningAfter;
    std::string ending;
  };

  StuckOutput(const BenchOptions& options, Plan plan);

  Figures run();
  static void print(const Plan& plan, const Figures& figures);

 private:
  struct Sent {
    int phase;
    Clock::time_point at;
    std::optional<Clock::time_point> back;
  };

  void arrived(std::string_view hostCommand, Clock::time_point when);
  void sendMeasured(int phase, Clock::time_point start, Clock::time_point end, std::size_t next);
  void flood(Clock::time_point end);
  void readOutput();
  void watchOutput(bool reading);
  void runPhase(int phase, Clock::duration length);
  Phase resultOf(int phase) const;

  const BenchOptions& options_;
  const Plan plan_;
  Driver driver_;
  SimHost* flooder_ = nullptr;
  SimHost* measured_ = nullptr;
  std::unique_ptr<RelayProcess> service_;
  EventLoop::Id outputWatch_ = 0;

  std::vector<Sent> measuredSent_;
  std::size_t floodSent_ = 0;
  std::size_t floodBack_ = 0;
  std::string partialLine_;
  std::optional<long long> dropped_;
  std::optional<Clock::time_point> firstWarning_;
};
