#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "ConnectionBudget.h"
#include "FileWatch.h"
#include "FileWorker.h"
#include "Host.h"
#include "HostRoster.h"
#include "HostsFile.h"
#include "LogFlusher.h"
#include "RightsStore.h"
#include "ServiceConfig.h"
#include "ServiceControls.h"
#include "ServiceNotifier.h"
#include "ServiceStatus.h"
#include "StatusWeb.h"
#include "StopSignals.h"
#include "Supervision.h"
#include "SystemdNotifier.h"
#include "Watchdog.h"

class LoadWarnings;
class LogWriter;

struct ServiceSettings {
  // Where the four files are.
  std::filesystem::path directory = ".";
  std::chrono::milliseconds supervisionInterval{60000};
  SessionTimeouts timeouts;
  // The process's limit of open files, which bounds the host sessions held and attempted at
  // once; none: no bound.
  std::optional<std::size_t> openFilesLimit;
  // SIGINT and SIGTERM (on Windows also the console's Ctrl+C and close) stop the service;
  // SIGHUP reloads the files.
  bool stopOnSignals = true;
  // How often the files are looked at while they are watched, and how long a change that the
  // system tells nothing of must stay the same before it is taken.
  std::chrono::milliseconds lookInterval{400};
  std::chrono::milliseconds settleTime = FileWatch::SETTLE_TIME;
  // systemd's notification socket (NOTIFY_SOCKET) and how often its watchdog wants to hear
  // from the loop; none by default.
  std::string notifySocket;
  std::chrono::microseconds watchdogInterval{0};
  // Told how the service is doing instead of systemd, when another service manager runs it
  // (the Windows service control manager); watchdogInterval is then how often it hears that
  // the loop turns.
  std::shared_ptr<ServiceNotifier> notifier;
  // How long changes of the hosts' sessions are gathered before the status is told again.
  std::chrono::milliseconds statusDelay = ServiceStatus::DEFAULT_DELAY;
  // The time that rights end by: the system's clock, unless a test sets another.
  std::function<RightsStore::Clock::time_point()> clock;
  // The log writer of the process's logging set-up, which the loop's records are handed to a
  // turn at a time; none: records go through log4cplus's appenders as they are made.
  std::shared_ptr<LogWriter> logWriter;
};

// The admin service: its configuration, the rights store, one Host per line of hosts.txt and
// the supervision over them, all on one event loop, which run() runs on the calling thread.
// Its status (which hosts are in session) is kept current for the operator, and the service
// manager that runs it (systemd, or the Windows service control manager through a
// ServiceNotifier of its own) is told when it is ready and that the loop still turns.
// Every host's strand is the loop's own executor (one thread runs it: an implicit strand).
//
// Made, started and run on one thread (with the stop signals, the thread that handles the
// console's events on Windows); stop() and reload() may be called on any thread. Every other
// member function is called on the loop, or before run().
class Service : public ServiceControls {
 public:
  // How long a clean stop waits for the hosts to take their TINY_CLOSE.
  static constexpr std::chrono::milliseconds CLOSE_TIMEOUT = HostRoster::CLOSE_TIMEOUT;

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
  // The same, naming what asked for it ("SERVICE_CONTROL_STOP"); the first request is the one
  // told.
  void stop(const std::string& request) override;
  // Once run() has returned: what asked for the stop ("SIGTERM"), or empty for stop().
  const std::string& stopRequest() const { return stopRequest_; }
  // Asks for a reload of the four files, told to the service manager from its start to its
  // end (as SIGHUP does); safe from any thread.
  void reload() override;

  // Reads adminRights.cfg. Throws IOError, or std::invalid_argument for a prefix that is not a
  // single byte.
  void loadConfig();
  // Reads hosts.txt and adds one host per host line. Throws IOError, or BadHostLine after
  // logging the fatal line.
  void loadHosts();
  // One more host, whose session starts opening at once.
  Host& addHost(const HostLine& line);

  // Reads the four files again at once and takes what changed in them, as a hand edit that
  // has settled is taken (SIGHUP). The reload starts here, its file work is done off the loop,
  // and it ends on the loop once every change is taken: then `done` is called.
  void reloadFiles(std::function<void()> done = {});

  char getPrefix() const { return prefix_; }
  RightsStore& getRightsStore() { return store_; }
  ServiceStatus& getStatus() { return status_; }
  const std::vector<std::unique_ptr<Host>>& getHosts() const { return roster_.hosts(); }
  asio::io_context& context() { return io_; }
  // The status page's server, while adminRights.cfg turns it on.
  const StatusWeb* getStatusWeb() const { return web_.get(); }

 private:
  void stopNow();
  // stopNow(), told as asked for by `request` unless a stop is under way already.
  void stopOn(const std::string& request);
  // On the file worker: a file's new contents. The store's files are taken there, the others
  // on the loop.
  void fileSettled(const std::string& name, const std::string& contents);
  void fileSettledOnce(const std::string& name, const std::string& contents);
  // On the loop: what the worker parsed.
  void takeConfig(const ServiceConfig& config);
  // A command of commands.txt that has a built-in's word is told (ChatBuiltins). On the loop.
  void warnOfShadowedBuiltins() const;
  void takeHosts(const std::vector<HostLine>& lines);
  // What rewrites that did not finish left beside the store's files goes.
  void removeStaleTemporaries() const;
  // The hosts as rights reach them.
  std::vector<HostRef> hostRefs() const;
  // On the worker: rights that reach no host of hosts.txt are told.
  void warnOfUnknownReaches();
  // Rights that end are told when they do (the store refuses them from that moment anyway).
  void watchEndings();
  void watchFiles(bool on);
  void lookLater();
  // Before each supervision pass: one line for the hosts whose attempt still waits for a slot.
  void reportCrowdedOut() const;
  // The status page, when adminRights.cfg asks for it: its token, then its server. Throws
  // std::invalid_argument that says why it cannot serve.
  void startWeb();
  // Something the status page shows has changed; any thread.
  void webChanged() const;
  // On the worker: the warnings of the files as they are now, for the status page.
  void refreshWarnings();
  StatusWeb::Counters webCounters() const;

  const ServiceSettings settings_;
  // First: the last to go.
  asio::io_context io_{1};
  // The files' work off the loop; stopped first, before anything its jobs reach goes.
  FileWorker fileWorker_;
  FileWatch fileWatch_;
  RightsStore store_;
  char prefix_ = '$';
  BuiltinCommands builtins_;  // on the loop
  bool watchFilesConfigured_ = true;
  bool watchingFiles_ = false;
  // Before the hosts, which hold its slots.
  ConnectionBudget budget_;
  // Before the hosts, which tell the status of their sessions until they go.
  std::shared_ptr<ServiceNotifier> notifier_;
  ServiceStatus status_;
  HostRoster roster_;
  Supervision supervision_;
  Watchdog watchdog_;
  LogFlusher logFlusher_;
  std::optional<StopSignals> stopSignals_;
  asio::steady_timer stopDeadline_;
  bool stopping_ = false;
  std::string stopRequest_;
  asio::steady_timer lookTimer_;
  asio::steady_timer endingsTimer_;
  // A look is on the worker's queue.
  std::shared_ptr<std::atomic<bool>> looking_ = std::make_shared<std::atomic<bool>>(false);
  // The status page: as configured at start-up (a change takes effect at the next start).
  HttpConfig http_;
  const std::chrono::system_clock::time_point startedAt_ = std::chrono::system_clock::now();
  std::atomic<std::uint64_t> reloads_{0};
  std::atomic<std::uint64_t> reloadFailures_{0};
  mutable std::mutex warningsMutex_;
  std::vector<LoadWarnings::Warning> warnings_;
  // Last: the first to go, with its thread, before anything its answers read.
  std::unique_ptr<StatusWeb> web_;
};
