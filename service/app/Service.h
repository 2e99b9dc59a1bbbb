#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "LogFlusher.h"
#include "RightsStore.h"
#include "ServiceControls.h"
#include "ServiceNotifier.h"
#include "ServiceStatus.h"
#include "StopSignals.h"
#include "Supervision.h"
#include "SystemdNotifier.h"
#include "Watchdog.h"

// A host line whose port is not a number: start-up cannot go on.
class BadHostLine : public std::runtime_error {
 public:
  // `line`: the line without its password.
  explicit BadHostLine(const std::string& line) : std::runtime_error(describe(line)), line_(line) {}
  const std::string& line() const { return line_; }
  // what() as a whole: a line may hold a NUL byte, where what() ends.
  std::string message() const { return describe(line_); }

 private:
  static std::string describe(const std::string& line) { return "Bad port in host line: " + line; }

  std::string line_;
};

// One line of hosts.txt: where the host's InSim port is, and its admin password.
struct HostLine {
  std::string hostname;
  int port = 0;
  std::string password;
};

// What adminRights.cfg sets.
struct ServiceConfig {
  char prefix = '$';
  // Hand edits of the four files are taken while the service runs.
  bool watchFiles = true;
};

class LoadWarnings;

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
};

// The admin service: its configuration, the rights store, one Host per line of hosts.txt and
// the supervision over them, all on one event loop, which run() runs on the calling thread.
// Its status (which hosts are in session) is kept current for the operator, and systemd, when
// it runs the service, is told when it is ready and that the loop still turns.
// Every host's strand is the loop's own executor (one thread runs it: an implicit strand).
//
// Made, started and run on one thread (with the stop signals, the thread that handles the
// console's events on Windows); stop() and reload() may be called on any thread. Every other member
// function is called on the loop, or before run().
class Service : public ServiceControls {
 public:
  static constexpr const char* CONFIG_FILE = "adminRights.cfg";
  static constexpr const char* HOSTS_FILE = "hosts.txt";
  // The key of adminRights.cfg whose value's first character is the prefix.
  static constexpr const char16_t* PREFIX_KEY = u"prefix";
  // The key of adminRights.cfg that turns the watching of the files off ("false").
  static constexpr const char16_t* WATCH_FILES_KEY = u"watchFiles";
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
  void stop() override;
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

  // The files' contents as the service reads them, for start-up, reloads and a check: what
  // is not loaded and what looks like a mistake goes to `warnings`, line by line.
  // Throws IOError for a malformed escape, std::invalid_argument for a prefix that is not a
  // single byte or a watchFiles that is neither true nor false.
  static ServiceConfig parseConfig(std::string_view contents, LoadWarnings& warnings);
  // Appends every host line to `hosts`, in file order. Throws BadHostLine, naming the line
  // without its password, for a port that is not a number (the lines before it are appended).
  static void parseHosts(std::string_view contents, LoadWarnings& warnings,
                         std::vector<HostLine>& hosts);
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
  // On the file worker: a file's new contents. The store's files are taken there, the others
  // on the loop.
  void fileSettled(const std::string& name, const std::string& contents);
  // On the loop: what the worker parsed.
  void takeConfig(const ServiceConfig& config);
  void takeHosts(const std::vector<HostLine>& lines);
  // What rewrites that did not finish left beside the store's files goes.
  void removeStaleTemporaries() const;
  // Closes the host's session (TINY_CLOSE) and lets it go once nothing can reach it any more.
  void retireHost(std::size_t index);
  // Opens the host's session anew with its password as listed and the prefix in force.
  void reopenHost(std::size_t index);
  void watchFiles(bool on);
  void lookLater();
  // Before each supervision pass: one line for the hosts whose attempt still waits for a slot.
  void reportCrowdedOut() const;

  const ServiceSettings settings_;
  // First: the last to go.
  asio::io_context io_{1};
  RightsStore store_;
  char prefix_ = '$';
  bool watchFilesConfigured_ = true;
  bool watchingFiles_ = false;
  // Before the hosts, which hold its slots.
  ConnectionBudget budget_;
  // Before the hosts, which tell the status of their sessions until they go.
  std::shared_ptr<ServiceNotifier> notifier_;
  ServiceStatus status_;
  std::vector<std::unique_ptr<Host>> hosts_;
  // hosts_[i] was made from hostLines_[i].
  std::vector<HostLine> hostLines_;
  // Removed from hosts.txt, closing.
  std::vector<std::unique_ptr<Host>> leaving_;
  Supervision supervision_;
  Watchdog watchdog_;
  LogFlusher logFlusher_;
  std::optional<StopSignals> stopSignals_;
  asio::steady_timer stopDeadline_;
  bool stopping_ = false;
  // The files' work off the loop; stopped first, before anything its jobs reach goes.
  FileWorker fileWorker_;
  FileWatch fileWatch_;
  asio::steady_timer lookTimer_;
  // A look is on the worker's queue.
  std::shared_ptr<std::atomic<bool>> looking_ = std::make_shared<std::atomic<bool>>(false);
};
