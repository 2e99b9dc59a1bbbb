/*
 * Ties the watched files, the rights store, the host sessions, the status line and the optional
 * status page to one event loop, with file work kept on a worker thread. start() loads the files
 * and adds the hosts; run() then starts the timers and turns the loop until a stop has closed the
 * sessions or run out of time. A changed file reaches fileSettled() on the worker, which reloads
 * the store there, or parses the file and posts the result to the loop. The reload counts are
 * atomic and the warnings have a mutex because the worker writes them while webCounters() reads
 * them.
 */
#include "Service.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <asio/post.hpp>

#include "ChatBuiltins.h"
#include "Counted.h"
#include "FileCheck.h"
#include "HttpToken.h"
#include "LoadWarnings.h"
#include "LogWriter.h"
#include "OpenFilesLimit.h"
#include "ServiceLogger.h"
#include "TextFile.h"

namespace {

// The store reloads these three itself, on the worker; the other two watched files are parsed in
// this class and taken on the loop.
bool isStoreFile(const std::string& name) {
  return name == RightsStore::COMMANDS_FILE || name == RightsStore::ADMINS_FILE ||
         name == RightsStore::GROUPS_FILE;
}

// The quick attempts after a lost session go on up to the wait of a supervision pass.
SessionTimeouts hostTimeouts(const ServiceSettings& settings) {
  SessionTimeouts timeouts = settings.timeouts;
  // With the default pass of 60 s, a retry limit of 90 s becomes 60 s and one of 10 s stays.
  timeouts.retryLimit = std::min(timeouts.retryLimit, settings.supervisionInterval);
  return timeouts;
}

}  // namespace

// Members are built in the order the header declares them, not the order written here. status_
// therefore gets a reference to a roster_ that is not built yet, and the callbacks capture members
// that come later: none of this may be used before the constructor is done. The parameter is moved
// from first, so everything after it reads settings_.
Service::Service(ServiceSettings settings)
    : settings_(std::move(settings)),
      fileWatch_(
          settings_.directory,
          {ServiceConfig::FILE, RightsStore::COMMANDS_FILE, RightsStore::GROUPS_FILE,
           RightsStore::ADMINS_FILE, HostsFile::NAME},
          [this](const std::string& name, std::string_view contents) -> std::optional<bool> {
            // Only the store can say whether contents match what it holds; for the other files
            // nullopt says that there is no answer.
            return isStoreFile(name) ? std::optional(store_.isCurrent(name, contents))
                                     : std::nullopt;
          },
          [this](const std::string& name, const std::string& contents) {
            fileSettled(name, contents);
          },
          settings_.settleTime, {RightsStore::GROUPS_FILE}),
      // Both run on the file worker: a change's check reads the file as the watch would take it.
      store_(
          settings_.directory, &fileWorker_,
          [this](const std::string& name) { return fileWatch_.readSettled(name); },
          settings_.clock),
      budget_(settings_.openFilesLimit ? OpenFilesLimit::sessionsWithin(*settings_.openFilesLimit)
                                       : ConnectionBudget::UNLIMITED),
      notifier_(settings_.notifier ? settings_.notifier
                                   : std::make_shared<SystemdNotifier>(settings_.notifySocket)),
      status_(io_.get_executor(), roster_, *notifier_, settings_.statusDelay),
      roster_(
          io_.get_executor(), store_, budget_, hostTimeouts(settings_),
          [this] {
            status_.changed();
            webChanged();
          },
          settings_.logWriter.get()),
      supervision_(io_.get_executor(), roster_, settings_.supervisionInterval,
                   [this] { reportCrowdedOut(); }),
      watchdog_(io_.get_executor(), *notifier_, settings_.watchdogInterval),
      logFlusher_(io_.get_executor(), settings_.logWriter.get()),
      stopDeadline_(io_),
      lookTimer_(io_),
      endingsTimer_(io_) {
  // The stop handler calls stopOn() without a post, so it must run on the loop's thread; reload()
  // posts itself.
  if (settings_.stopOnSignals) {
    stopSignals_.emplace(io_);
    stopSignals_->onStop([this](const std::string& request) { stopOn(request); });
    stopSignals_->onReload([this] { reload(); });
  }
}

// The worker stops before the page goes because its jobs call webChanged() and refreshWarnings(),
// which use web_. The members then go in reverse order of declaration, so that io_ outlives the
// hosts and the timers made on it.
Service::~Service() {
  // Its jobs reach the store, the watch, the loop and the status page.
  fileWorker_.stop();
  // Its answers read the hosts and the store.
  web_.reset();
}

// Must run before loadHosts(), which gives each host the prefix set here.
void Service::loadConfig() {
  std::string contents = TextFile::readAll(settings_.directory / ServiceConfig::FILE);
  LoadWarnings warnings;
  // Parsed into a local first: if it throws, no member has changed.
  const ServiceConfig config = ServiceConfig::parse(contents, warnings);
  prefix_ = config.prefix;
  watchFilesConfigured_ = config.watchFiles;
  builtins_ = config.builtins;
  roster_.setBuiltins(builtins_);
  http_ = config.http;
  // The watch gets the very text that was parsed, not a second reading that might already differ.
  // It is told on the worker, where look() and readNow() also use it.
  fileWorker_.post([this, contents = std::move(contents)]() mutable {
    fileWatch_.loaded(ServiceConfig::FILE, std::move(contents));
  });
}

void Service::loadHosts() {
  std::string contents = TextFile::readAll(settings_.directory / HostsFile::NAME);
  LoadWarnings warnings;
  // Filled by reference rather than returned, so the lines parsed before a bad one survive the
  // exception: if the third host line is bad, the first two hosts are still added. A reload is
  // stricter and takes none of them.
  std::vector<HostLine> lines;
  try {
    HostsFile::parse(contents, warnings, lines);
  } catch (const BadHostLine& e) {
    // The hosts of the lines before it open their sessions, as they would have.
    for (const auto& line : lines) {
      addHost(line);
    }
    LOG4CPLUS_FATAL(serviceLogger(), "Failed to parse port number from the following host line:\n"
                                         << e.line());
    // Start-up ends here with the same exception, and the watch is not told of these contents.
    throw;
  }
  for (const auto& line : lines) {
    addHost(line);
  }
  fileWorker_.post([this, contents = std::move(contents)]() mutable {
    fileWatch_.loaded(HostsFile::NAME, std::move(contents));
  });
}

Host& Service::addHost(const HostLine& line) {
  return roster_.add(line, prefix_);
}

void Service::reloadFiles(std::function<void()> done) {
  LOG4CPLUS_INFO(serviceLogger(), "Reloading the files");
  fileWorker_.post([this, done = std::move(done)] {
    fileWatch_.readNow();
    // After what readNow() has handed to the loop.
    asio::post(io_, [done] {
      // Callers may leave the callback out, and calling an empty std::function would throw out of
      // run().
      if (done) {
        done();
      }
    });
  });
}

// The service manager hears of the reload from its start to its end (systemctl reload waits
// for it).
void Service::reload() {
  // Posted because any thread may call this, while stopping_ is read and written on the loop.
  asio::post(io_, [this] {
    if (stopping_) {
      return;
    }
    status_.reloading();
    // If a stop begins while the files are being read, reloaded() tells nothing, since status_ is
    // stopped by then.
    reloadFiles([this] { status_.reloaded(); });
  });
}

// Kept apart from fileSettledOnce() so that each early return there, a refused file's included, is
// still followed by fresh warnings and a word to the page.
void Service::fileSettled(const std::string& name, const std::string& contents) {
  fileSettledOnce(name, contents);
  refreshWarnings();
  webChanged();
}

void Service::fileSettledOnce(const std::string& name, const std::string& contents) {
  // Counted before the outcome is known, so failures are included: five files taken, two of them
  // refused, give 5 reloads and 2 failures. Relaxed order is enough, as no other data is published
  // through these counts.
  reloads_.fetch_add(1, std::memory_order_relaxed);
  if (isStoreFile(name)) {
    try {
      store_.reload(name, contents);
    } catch (...) {
      reloadFailures_.fetch_add(1, std::memory_order_relaxed);
      throw;
    }
    // Groups and admins decide which hosts a right reaches; commands decide which built-in words
    // are shadowed. Both checks start on the loop, because they read the roster or builtins_
    // there.
    if (name != RightsStore::COMMANDS_FILE) {
      asio::post(io_, [this] { warnOfUnknownReaches(); });
    } else {
      asio::post(io_, [this] { warnOfShadowedBuiltins(); });
    }
    return;
  }
  // Parsed here, off the loop, which only takes the result.
  if (name == ServiceConfig::FILE) {
    ServiceConfig config;
    LoadWarnings warnings;
    try {
      config = ServiceConfig::parse(contents, warnings);
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(serviceLogger(), ServiceConfig::FILE << " not reloaded: " << e.what()
                                                           << "; what was loaded from it stays");
      reloadFailures_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // stopping_ is tested when the handler runs, not when it is posted, as a stop may come in
    // between.
    asio::post(io_, [this, config] {
      if (!stopping_) {
        takeConfig(config);
      }
    });
    return;
  }
  // Only the hosts file is left: the watch is given five names, and four are handled above.
  LoadWarnings warnings;
  std::vector<HostLine> lines;
  try {
    HostsFile::parse(contents, warnings, lines);
  } catch (const BadHostLine& e) {
    LOG4CPLUS_ERROR(serviceLogger(), HostsFile::NAME << " not reloaded: " << e.message()
                                                     << "; the hosts loaded stay");
    reloadFailures_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  asio::post(io_, [this, lines = std::move(lines)] {
    if (!stopping_) {
      takeHosts(lines);
    }
  });
}

void Service::takeConfig(const ServiceConfig& config) {
  // Kept because the member is overwritten next, while the log line and the decision to reopen
  // both need the old value.
  const char before = prefix_;
  prefix_ = config.prefix;
  LOG4CPLUS_INFO(serviceLogger(), ServiceConfig::FILE
                                      << " reloaded: prefix " << prefix_
                                      << (prefix_ != before ? " (was " + std::string(1, before) +
                                                                  "), every session reopens"
                                                            : std::string())
                                      << "; files watched: " << (config.watchFiles ? "yes" : "no"));
  watchFilesConfigured_ = config.watchFiles;
  watchFiles(config.watchFiles);
  // http_ keeps the start-up settings, which the running page was made with. The warning therefore
  // comes again at each reload for as long as the file differs from them.
  if (config.http != http_) {
    LOG4CPLUS_WARN(serviceLogger(), ServiceConfig::FILE
                                        << ": the status page's settings (http, httpHosts, "
                                           "httpMetricsOpen) changed; they take effect at the "
                                           "next start");
  }
  if (config.builtins != builtins_) {
    builtins_ = config.builtins;
    roster_.setBuiltins(builtins_);
    warnOfShadowedBuiltins();
  }
  // Reopening ends sessions that work, so it is kept for a real change: '$' to '!' reopens them
  // all, '$' to '$' leaves them alone.
  if (prefix_ == before) {
    return;
  }
  // The prefix goes in the InSim init: each session opens anew with it.
  roster_.reopenAll(prefix_);
}

void Service::warnOfShadowedBuiltins() const {
  LoadWarnings warnings;
  ChatBuiltins::warnOfShadowed(builtins_, store_, warnings);
}

void Service::warnOfUnknownReaches() {
  // hostRefs() is evaluated here on the loop, which owns the roster; the worker gets a copy that a
  // later change of the hosts cannot touch.
  fileWorker_.post([this, hosts = hostRefs()] {
    LoadWarnings warnings;
    store_.warnOfUnknownReaches(hosts, warnings);
  });
}

void Service::takeHosts(const std::vector<HostLine>& lines) {
  const HostRoster::Change change = roster_.take(lines, prefix_);
  // After take(), so that the rights are checked against the new hosts.
  warnOfUnknownReaches();
  LOG4CPLUS_INFO(serviceLogger(), HostsFile::NAME
                                      << " reloaded: " << counted(roster_.hosts().size(), "host")
                                      << " (" << change.added << " added, " << change.removed
                                      << " removed, " << change.changed << " changed)");
}

void Service::watchFiles(bool on) {
  // Turning on what is already on would only restart the timer's wait and log the rule again.
  if (on == watchingFiles_) {
    return;
  }
  // Set before lookLater(), whose handler gives up when it finds this false.
  watchingFiles_ = on;
  if (on) {
    fileWorker_.post([this] {
      LOG4CPLUS_INFO(serviceLogger(), "Files watched: " << fileWatch_.describeRule());
    });
    lookLater();
  } else {
    lookTimer_.cancel();
  }
}

void Service::lookLater() {
  lookTimer_.expires_after(settings_.lookInterval);
  lookTimer_.async_wait([this](const std::error_code& error) {
    // Cancelling does not recall a handler that is already queued with success, so the flags are
    // tested as well as the error.
    if (error || !watchingFiles_ || stopping_) {
      return;
    }
    // One look at a time: a slow disk does not pile them up.
    if (!looking_->exchange(true)) {
      fileWorker_.post([this, looking = looking_] {
        fileWatch_.look();
        looking->store(false);
      });
    }
    lookLater();
  });
}

void Service::start() {
  // Before any load, so that leftovers are cleared before the store's files come into use.
  removeStaleTemporaries();
  loadConfig();
  store_.setCommandList(store_.loadCommands());
  warnOfShadowedBuiltins();
  store_.loadGroups();
  store_.setAdminList(store_.loadAdmins());
  loadHosts();
  LoadWarnings warnings;
  // Called directly, not through the worker: the loop does not turn yet, and the hosts to check
  // against have just been added.
  store_.warnOfUnknownReaches(hostRefs(), warnings);
  for (const auto& host : roster_.hosts()) {
    host->onShownChange([this] { webChanged(); });
  }
  roster_.onShownChange([this] { webChanged(); });
  store_.auditTrail().onRecorded([this] { webChanged(); });
  startWeb();
  // Without a page nobody reads these warnings, so the files are not read again for them.
  if (web_) {
    fileWorker_.post([this] { refreshWarnings(); });
  }
}

// Token and server failures both leave as std::invalid_argument, so the caller of start() has one
// type to expect.
void Service::startWeb() {
  if (!http_.on()) {
    return;
  }
  HttpToken::Loaded token;
  try {
    token = HttpToken::loadOrMake(settings_.directory);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("the status page cannot start: ") + e.what());
  }
  if (token.made) {
    LOG4CPLUS_INFO(serviceLogger(), "The status page's token was made in "
                                        << HttpToken::FILE << " (readable by this user alone)");
  } else if (token.tooOpen) {
    LOG4CPLUS_WARN(serviceLogger(), HttpToken::FILE << " may be read by other users than its "
                                                       "owner: whoever reads it may read the "
                                                       "status page (chmod 600 it)");
  }
  web_ = std::make_unique<StatusWeb>(http_, std::move(token.token), io_, roster_, store_, prefix_,
                                     [this] { return webCounters(); });
  try {
    web_->start();
  } catch (const std::exception& e) {
    // web_ being set is what webChanged() and refreshWarnings() take to mean that a page is
    // served, so a server that failed to start must not stay.
    web_.reset();
    throw std::invalid_argument(std::string("the status page cannot start: ") + e.what());
  }
  // An IPv6 address needs brackets before a port: "::1" with port 8080 gives "[::1]:8080", while
  // "localhost" gives "localhost:8080".
  const std::string where =
      (http_.address.find(':') != std::string::npos ? "[" + http_.address + "]" : http_.address) +
      ":" + std::to_string(web_->port());
  LOG4CPLUS_INFO(serviceLogger(),
                 "Status page at http://" << where << "/ (token in " << HttpToken::FILE << ")");
  if (!web_->loopback()) {
    LOG4CPLUS_WARN(serviceLogger(),
                   "The status page listens on "
                       << where
                       << ", which other machines may reach, without TLS: put a TLS reverse "
                          "proxy in front of it, and list its name in httpHosts");
  }
}

void Service::webChanged() const {
  if (web_) {
    web_->changed();
  }
}

void Service::refreshWarnings() {
  if (!web_) {
    return;
  }
  // The files are read before the lock is taken, so webCounters() on the loop waits for a move at
  // most, not for the disk.
  auto warnings = FileCheck::warningsOf(settings_.directory);
  std::lock_guard lock(warningsMutex_);
  warnings_ = std::move(warnings);
}

// Walks the roster, so it belongs on the loop.
StatusWeb::Counters Service::webCounters() const {
  StatusWeb::Counters counters;
  counters.reloads = reloads_.load(std::memory_order_relaxed);
  counters.reloadFailures = reloadFailures_.load(std::memory_order_relaxed);
  counters.logRecordsDropped = settings_.logWriter ? settings_.logWriter->droppedRecords() : 0;
  counters.startedAt = startedAt_;
  std::vector<ServiceStatus::HostEntry> entries;
  for (const auto& host : roster_.hosts()) {
    entries.push_back({host->address(), host->getSessionState()});
  }
  // The same wording as the status line, but worked out now rather than after the status delay.
  counters.statusLine = ServiceStatus::describe(entries, std::chrono::system_clock::now());
  std::lock_guard lock(warningsMutex_);
  counters.warnings = warnings_;
  return counters;
}

std::vector<HostRef> Service::hostRefs() const {
  std::vector<HostRef> refs;
  for (const auto& host : roster_.hosts()) {
    refs.push_back(host->hostRef());
  }
  return refs;
}

void Service::watchEndings() {
  // Looked at once a minute at least: a change of the files may bring an earlier end.
  constexpr auto MOST = std::chrono::minutes(1);
  const auto next = store_.nextEnd();
  const auto now = settings_.clock ? settings_.clock() : RightsStore::Clock::now();
  // An end 20 s away waits 20 s, one 5 minutes away waits 1 minute, one already past waits 0, and
  // no end at all waits 1 minute. The durations are converted because min and max need a single
  // type.
  const auto wait = next ? std::min<std::chrono::steady_clock::duration>(
                               std::max<std::chrono::steady_clock::duration>(
                                   *next - now, std::chrono::milliseconds(0)),
                               MOST)
                         : std::chrono::steady_clock::duration(MOST);
  endingsTimer_.expires_after(wait);
  endingsTimer_.async_wait([this](const std::error_code& error) {
    if (error || stopping_) {
      return;
    }
    // The audit lines are the store's file work's neighbours: told on the worker.
    fileWorker_.post([this] {
      store_.takeEndings();
      // The next wait is set only after the due ends have been taken; set earlier, it could find
      // the same end again and wait 0 ms over and over.
      asio::post(io_, [this] {
        if (!stopping_) {
          watchEndings();
        }
      });
    });
  });
}

void Service::removeStaleTemporaries() const {
  for (const char* name : {RightsStore::COMMANDS_FILE, RightsStore::ADMINS_FILE}) {
    std::filesystem::path copy = settings_.directory / name;
    // += appends to the file name, where / would make a path below it, so the copy is a neighbour
    // of the file.
    copy += RightsStore::COPY_SUFFIX;
    for (const auto& file : {settings_.directory / name, copy}) {
      for (const auto& removed : TextFile::removeStaleTemporaries(file)) {
        LOG4CPLUS_INFO(serviceLogger(),
                       "Removed " << std::filesystem::absolute(removed).lexically_normal().string()
                                  << ", left by a rewrite that did not finish");
      }
    }
  }
}

// Attempts start in turn well within a pass unless the sessions that are open leave too few
// slots, or hosts that never answer hold them for their time-outs: either way the limit is too
// low for this many hosts.
void Service::reportCrowdedOut() const {
  // Read once, so that the test and the message agree.
  const std::size_t waiting = budget_.waiting();
  if (waiting == 0) {
    return;
  }
  LOG4CPLUS_WARN(serviceLogger(),
                 waiting << (waiting == 1 ? " host cannot" : " hosts cannot")
                         << " get a session: more hosts than open files allow: raise "
                            "the limit of "
                         << settings_.openFilesLimit.value_or(0) << " open files (room for "
                         << budget_.slots() << " host sessions, " << budget_.held() << " in use)");
}

void Service::run() {
  // Posted so that all of this runs on the loop, where these parts live.
  asio::post(io_, [this] {
    supervision_.start();
    watchEndings();
    logFlusher_.start();
    watchFiles(watchFilesConfigured_);
    status_.start();
    watchdog_.start();
  });
  io_.run();
  // Once the loop has returned, nothing would serve the signal handlers any more.
  stopSignals_.reset();
}

void Service::stop() {
  asio::post(io_, [this] { stopNow(); });
}

void Service::stop(const std::string& request) {
  asio::post(io_, [this, request] { stopOn(request); });
}

// The first stop decides the name, even an unnamed one: after stop(), a later "SIGTERM" leaves
// stopRequest_ empty.
void Service::stopOn(const std::string& request) {
  if (!stopping_) {
    stopRequest_ = request;
  }
  stopNow();
}

void Service::stopNow() {
  if (stopping_) {
    return;
  }
  // Set before the rest, so that handlers already queued, and worker jobs that post back, find it
  // and do nothing.
  stopping_ = true;
  watchFiles(false);
  notifier_->stopping();
  // Stopped before the sessions close; otherwise the service's own closing would be told as hosts
  // going down.
  status_.stop();
  watchdog_.stop();
  supervision_.stop();
  endingsTimer_.cancel();
  logFlusher_.stop();
  // Every host's session is ended on its strand; the loop stops once all are closed.
  roster_.closeAll(CLOSE_TIMEOUT, [this] { io_.stop(); });
  // A host that does not take its TINY_CLOSE does not hold the stop up.
  stopDeadline_.expires_after(CLOSE_TIMEOUT + std::chrono::milliseconds(500));
  stopDeadline_.async_wait([this](const std::error_code& error) {
    if (!error) {
      io_.stop();
    }
  });
}
