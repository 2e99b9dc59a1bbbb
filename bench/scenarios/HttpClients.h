#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"

// Clients of the service's status API, on a thread of their own with an event loop of their
// own (plain sockets, keep-alive connections), so that the driver's loop keeps its pace:
//  - pollers: each asks GET /api/hosts, /api/status and a host's /commands one after another,
//    a round every `round`, the pollers' rounds spread evenly over it;
//  - long polls: GET /api/changes?since=N, asked again with the answer's seq once answered, but
//    no sooner than `longPollGap` after the last (as the status page does: every relayed
//    command is a change);
//  - silent clients: connect and never send (connected again when the service closes them);
//  - slow senders: a request written one byte at a time, again once it is answered.
// A connection the service closes, or that it refuses, is opened again after a short pause.
class HttpClients {
 public:
  using Clock = EventLoop::Clock;

  struct Plan {
    std::uint16_t port = 0;  // on 127.0.0.1
    std::string token;
    std::string host;  // the host whose command log is asked, as the API names it
    std::size_t pollers = 50;
    Clock::duration round = std::chrono::milliseconds(100);
    std::size_t longPolls = 4;
    Clock::duration longPollGap = std::chrono::seconds(1);
    std::size_t silent = 4;
    std::size_t slow = 1;
    Clock::duration slowByte = std::chrono::milliseconds(50);
  };

  // Since start().
  struct Counts {
    std::uint64_t answers = 0;    // responses of any kind, to every client
    std::uint64_t longPolls = 0;  // long polls answered
    std::uint64_t slowAnswered = 0;
    std::uint64_t notOk = 0;            // responses other than 200 (503: too many connections)
    std::uint64_t closedByService = 0;  // connections the service closed or reset
    std::uint64_t failedConnects = 0;
  };

  struct Result {
    std::string failure;  // what broke the clients' loop; empty when it ran through
    Counts counts;
    std::vector<std::chrono::nanoseconds> answerTimes;  // the pollers' 200s, asked to answered
  };

  explicit HttpClients(Plan plan);
  ~HttpClients();

  HttpClients(const HttpClients&) = delete;
  HttpClients& operator=(const HttpClients&) = delete;

  // Starts the thread; every client connects at once.
  void start();
  // Responses received so far; any thread.
  std::uint64_t answers() const { return answers_.load(std::memory_order_relaxed); }
  // Closes every connection and ends the thread.
  Result stop();

 private:
  struct Client;
  class Run;

  const Plan plan_;
  std::atomic<std::uint64_t> answers_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  Result result_;  // written by the thread before it ends
};
