#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "HttpServer.h"
#include "LoadWarnings.h"
#include "ServiceConfig.h"

class HostRoster;
class RightsStore;

// The status page, its JSON API and the metrics of the service: an HttpServer on a thread of its
// own. What the page shows is read where it lives, on the loop, and published there as text:
// the status, the hosts and the audit trail once something changed (gathered for PUBLISH_DELAY,
// so a burst of commands costs the loop one snapshot), a host's command log and the metrics when
// asked for and not fresh. The server answers from what was published without the loop, so
// clients, however many and however often they ask, cost the hosts almost nothing.
//
//   GET /api/status                          version, status line, counts, the last load's warnings
//   GET /api/hosts                           every host: state, since, last reason, attempts,
//                                            connections now
//   GET /api/hosts/ADDRESS:PORT/commands     a host's command log, newest first
//   GET /api/audit                           the last changes of rights, newest first
//   GET /api/changes?since=N                 {"seq":M} once something was published after N
//   GET /metrics                             the Prometheus text format
class StatusWeb : public HttpHandler {
 public:
  static constexpr std::chrono::milliseconds PUBLISH_DELAY{100};
  // The metrics are made anew when asked for and older than this.
  static constexpr std::chrono::milliseconds METRICS_AGE{1000};

  // What the service counts that the metrics tell; read on the loop.
  struct Counters {
    std::uint64_t reloads = 0;
    std::uint64_t reloadFailures = 0;
    std::uint64_t logRecordsDropped = 0;
    std::chrono::system_clock::time_point startedAt;
    std::string statusLine;
    std::vector<LoadWarnings::Warning> warnings;
  };
  // Called on the loop for each request that needs them.
  using CountersSource = std::function<Counters()>;

  StatusWeb(const HttpConfig& config, std::string token, asio::io_context& loop,
            const HostRoster& roster, const RightsStore& store, char& prefix,
            CountersSource counters);
  ~StatusWeb() override;

  // Publishes what the page shows, then listens; on the loop's thread, before the loop runs or
  // on it. Throws std::runtime_error that says why it cannot listen.
  void start();
  void stop();
  // Something the page shows changed: published within PUBLISH_DELAY. Any thread.
  void changed();
  std::uint16_t port() const { return server_.port(); }
  bool loopback() const { return server_.loopback(); }

  void handle(const HttpRequest& request, Respond respond) override;

  // The answers, made on the loop.
  std::string statusJson() const;
  std::string hostsJson() const;
  // None for a host that is not served.
  std::optional<std::string> commandsJson(const std::string& address) const;
  std::string auditJson() const;
  std::string metricsText() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Snapshot {
    std::uint64_t seq = 0;
    std::string status;
    std::string hosts;
    std::string audit;
  };
  // An answer made on demand, and who waits for it while it is made.
  struct Made {
    std::optional<HttpResponse> response;
    std::uint64_t seq = 0;
    Clock::time_point at;
    bool making = false;
    std::vector<Respond> waiting;
  };

  // On the loop: a new snapshot, then the long polls are answered.
  void publish();
  // The answer under `key`: as made, when `fresh` says it still is, or made on the loop.
  void answerMade(const std::string& key, Respond respond,
                  const std::function<bool(const Made&, std::uint64_t seq)>& fresh,
                  std::function<HttpResponse()> make);

  asio::io_context& loop_;
  const HostRoster& roster_;
  const RightsStore& store_;
  const char& prefix_;
  const CountersSource counters_;
  asio::steady_timer publishTimer_;
  std::atomic<bool> publishDue_{false};
  std::uint64_t published_ = 0;  // on the loop
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::map<std::string, Made> made_;
  HttpServer server_;
};
