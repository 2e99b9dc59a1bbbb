#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Driver.h"
#include "InSimPackets.h"
#include "ProcessStats.h"
#include "RelayProcess.h"

// Chat commands played at one relay through one simulated host, and the host commands
// that came back: first a steady load at a fixed rate (latency of each command), then a
// burst sent at once (throughput and CPU time per command), unless the plan has none. Each
// command carries its sequence number as its parameter, so every host command names the
// chat line it answers.
class RelayLoad {
 public:
  using Clock = EventLoop::Clock;

  struct Plan {
    std::size_t warmUp = 1000;   // steady commands left out of the latencies
    std::size_t steady = 15000;  // steady commands measured
    Clock::duration spacing = std::chrono::milliseconds(1);
    std::size_t burst = 100000;  // 0: the steady load alone
  };

  struct Figures {
    std::string failure;  // what stopped the measurement early; empty when it ran through
    std::vector<std::chrono::nanoseconds> latencies;
    std::optional<std::size_t> steadyLost;  // once the steady load has run
    std::size_t burstArrived = 0;
    std::optional<double> burstRate;  // commands per second
    std::optional<ProcessStats::CpuTime> burstCpu;
    std::optional<double> driverShare;  // of one core, during the burst
    std::optional<long> peakRssKb;
  };

  RelayLoad(Driver& driver, SimHost& host, insim::Connection sender, Plan plan);

  // Runs both phases against the relay. A relay that keeps no connection list is ready
  // once its handshake is answered; the service once it has asked for the connections.
  Figures measure(RelayProcess& relay, bool asksForConnections);

 private:
  bool steadyLoad(RelayProcess& relay, Figures& figures);
  bool burst(RelayProcess& relay, Figures& figures);
  void sendSteady(std::size_t sequence, Clock::time_point start);
  void hostCommandArrived(insim::Packet packet, Clock::time_point arrived);
  std::string chatLine(std::size_t sequence) const;

  Driver& driver_;
  SimHost& host_;
  const insim::Connection sender_;
  const Plan plan_;

  std::vector<Clock::time_point> sentAt_;
  std::vector<Clock::time_point> arrivedAt_;  // time_point{} until it has arrived
  std::size_t steadyArrived_ = 0;
  std::size_t burstArrived_ = 0;
  Clock::time_point lastArrival_;
};
