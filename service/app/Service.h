#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "Host.h"
#include "LogFlusher.h"
#include "Properties.h"
#include "RightsStore.h"
#include "ServiceStatus.h"
#include "StopSignals.h"
#include "Supervision.h"
#include "SystemdNotifier.h"
#include "Watchdog.h"

// A host line whose port is not a number: start-up cannot go on.
class BadHostLine : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One line of hosts.txt: where the host's InSim port is, and its admin password.
struct HostLine {
  std::string hostname;
  int port = 0;
  std::string password;
};

struct ServiceSettings {
  // Where the four files are.
  std::filesystem::path directory = ".";
  std::chrono::milliseconds supervisionInterval{60000};
  SessionTimeouts timeouts;
  // SIGINT and SIGTERM (on Windows also the console's Ctrl+C and close) stop the service.
  bool stopOnSignals = true;
  // systemd's notification socket (NOTIFY_SOCKET) and how often its watchdog wants to hear
  // from the loop; none by default.
  std::string notifySocket;
  std::chrono::microseconds watchdogInterval{0};
  // How long changes of the hosts' sessions are gathered before the status is told again.
  std::chrono::milliseconds statusDelay = ServiceStatus::DEFAULT_DELAY;
};

// The admin service: its configuration, the rights store, one Host per line of hosts.txt and
// the supervision over them, all on one event loop, which run() runs on the calling thread.
// Its status (which hosts are in session) is kept current for the operator, and systemd, when
// it runs the service, is told when it is ready and that the loop still turns.
// Every host's strand is the loop's own executor (one thread runs it: an implicit strand).
//
// Made, started and run on one thread (with the stop signals, the thread that handles the
// console's events on Windows); stop() may be called on any thread. Every other member
// function is called on the loop, or before run().
class Service {
 public:
  static constexpr const char* CONFIG_FILE = "adminRights.cfg";
  static constexpr const char* HOSTS_FILE = "hosts.txt";
  // How long a clean stop waits for the hosts to take their TINY_CLOSE.
  static constexpr std::chrono::milliseconds CLOSE_TIMEOUT{2000};

  explicit Service(ServiceSettings settings = {});
  // The hosts go before the loop they run on.
  ~Service();

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Start-up, in this order: the configuration, the command list, the admin list (rights are
  // matched against the commands), then the hosts, each of which starts opening its session
  // at once. Throws IOError when a file cannot be read, std::invalid_argument for an unusable
  // configuration, BadHostLine after logging the fatal line for a port that is not a number.
  void start();
  // Serves the hosts until stop(): then every session is ended cleanly (TINY_CLOSE, at most
  // CLOSE_TIMEOUT) and run() returns.
  void run();
  // Asks for the clean stop; safe from any thread and idempotent.
  void stop();

  // Reads adminRights.cfg. Throws IOError, or std::invalid_argument for a prefix that is not a
  // single byte.
  void loadConfig();
  // Reads hosts.txt and adds one host per host line. Throws IOError, or BadHostLine after
  // logging the fatal line.
  void loadHosts();
  // One more host, whose session starts opening at once.
  Host& addHost(const HostLine& line);

  char getPrefix() const { return prefix_; }
  RightsStore& getRightsStore() { return store_; }
  ServiceStatus& getStatus() { return status_; }
  const std::vector<std::unique_ptr<Host>>& getHosts() const { return hosts_; }
  asio::io_context& context() { return io_; }

  // A port field of a host line, or any number setting: an optional '-' and decimal
  // digits within 32 bits, nothing else.
  static std::optional<int> parseDecimal(const std::string& field);

 private:
  void stopNow();
  void closeHosts();

  const ServiceSettings settings_;
  // First: the last to go.
  asio::io_context io_{1};
  RightsStore store_;
  Properties properties_;
  char prefix_ = '$';
  // Before the hosts, which tell the status of their sessions until they go.
  SystemdNotifier notifier_;
  ServiceStatus status_;
  std::vector<std::unique_ptr<Host>> hosts_;
  Supervision supervision_;
  Watchdog watchdog_;
  LogFlusher logFlusher_;
  std::optional<StopSignals> stopSignals_;
  asio::steady_timer stopDeadline_;
  bool stopping_ = false;
};
