#include "Service.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <asio/post.hpp>

#include "AsciiCase.h"
#include "Counted.h"
#include "LoadWarnings.h"
#include "OpenFilesLimit.h"
#include "Properties.h"
#include "TextFile.h"

namespace {

// Start-up is the service's main class's doing, and its lines keep that logger.
log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Pitwarden");
  return instance;
}

// A host line fit for the log: the InSim admin password, the third field, and whatever
// follows it are masked.
std::string withoutPassword(const std::string& line) {
  const std::size_t second = line.find(';', line.find(';') + 1);
  return line.substr(0, second == std::string::npos ? 0 : second + 1) + "***";
}

// Why a line that is not host;port;password is not loaded, without a word of its password.
std::string notAHostLine(const std::string& line, std::size_t fields) {
  // The empty field at the end of the line is dropped when it is split.
  if (fields == 2 && std::count(line.begin(), line.end(), ';') >= 2) {
    return "the password is empty";
  }
  return "it has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") +
         ", a host line has 3 (host;port;password)";
}

// A value of adminRights.cfg as the warnings show it: in quotes, with what is not printable
// ASCII as its \uXXXX escape, which the file itself could hold.
std::string shown(std::u16string_view value) {
  std::string text = "\"";
  for (const char16_t c : value) {
    if (c >= u' ' && c <= u'~') {
      text += static_cast<char>(c);
    } else {
      static constexpr char HEX[] = "0123456789ABCDEF";
      text += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        text += HEX[(c >> shift) & 0xF];
      }
    }
  }
  return text + '"';
}

// One slip of the keys away from `word` (lower case), letter case aside: a letter more, less or
// another, or two neighbours swapped.
bool oneSlipFrom(std::u16string_view typed, std::u16string_view word) {
  std::u16string key(typed);
  for (char16_t& c : key) {
    c = asciiLower(c);
  }
  std::size_t front = 0;
  while (front < key.size() && front < word.size() && key[front] == word[front]) {
    ++front;
  }
  std::size_t back = 0;
  while (back < key.size() - front && back < word.size() - front &&
         key[key.size() - 1 - back] == word[word.size() - 1 - back]) {
    ++back;
  }
  const std::size_t typedRest = key.size() - front - back;
  const std::size_t wordRest = word.size() - front - back;
  if (typedRest <= 1 && wordRest <= 1) {
    return true;
  }
  return typedRest == 2 && wordRest == 2 && key[front] == word[front + 1] &&
         key[front + 1] == word[front];
}

// The prefix is '$' when none is set: say so, and where a key meant for it may stand.
void warnOfDefaultPrefix(const Properties& properties, char prefix, LoadWarnings& warnings) {
  const std::string used =
      "; the prefix is " + shown(std::u16string(1, static_cast<unsigned char>(prefix)));
  if (const auto line = properties.lineOf(Service::PREFIX_KEY)) {
    warnings.likelyMistake(Service::CONFIG_FILE, *line, "prefix is empty" + used);
    return;
  }
  std::map<std::size_t, std::u16string> meant;  // by line
  for (const auto& key : properties.propertyNames()) {
    if (oneSlipFrom(key, Service::PREFIX_KEY)) {
      meant[*properties.lineOf(key)] = key;
    }
  }
  for (const auto& [line, key] : meant) {
    warnings.likelyMistake(Service::CONFIG_FILE, line,
                           "key " + shown(key) + " is not \"prefix\"" + used);
  }
  if (meant.empty()) {
    warnings.likelyMistake(Service::CONFIG_FILE, "no prefix set (key \"prefix\")" + used);
  }
}

}  // namespace

Service::Service(ServiceSettings settings)
    : settings_(std::move(settings)),
      store_(settings_.directory),
      budget_(settings_.openFilesLimit ? OpenFilesLimit::sessionsWithin(*settings_.openFilesLimit)
                                       : ConnectionBudget::UNLIMITED),
      notifier_(settings_.notifier ? settings_.notifier
                                   : std::make_shared<SystemdNotifier>(settings_.notifySocket)),
      status_(io_.get_executor(), hosts_, *notifier_, settings_.statusDelay),
      supervision_(io_.get_executor(), hosts_, settings_.supervisionInterval,
                   [this] { reportCrowdedOut(); }),
      watchdog_(io_.get_executor(), *notifier_, settings_.watchdogInterval),
      logFlusher_(io_.get_executor()),
      stopDeadline_(io_),
      fileWatch_(
          settings_.directory,
          {CONFIG_FILE, RightsStore::COMMANDS_FILE, RightsStore::ADMINS_FILE, HOSTS_FILE},
          [this](const std::string& name, std::string_view contents) -> std::optional<bool> {
            if (name == RightsStore::COMMANDS_FILE || name == RightsStore::ADMINS_FILE) {
              return store_.isCurrent(name, contents);
            }
            return std::nullopt;
          },
          [this](const std::string& name, const std::string& contents) {
            fileSettled(name, contents);
          },
          settings_.settleTime),
      lookTimer_(io_) {
  store_.setFileWorker(&fileWorker_);
  // Both run on the file worker: a change's check reads the file as the watch would take it.
  store_.setSettledRead([this](const std::string& name) { return fileWatch_.readSettled(name); });
  if (settings_.stopOnSignals) {
    stopSignals_.emplace(io_);
    stopSignals_->onStop([this] { stopNow(); });
    stopSignals_->onReload([this] { reload(); });
  }
}

Service::~Service() {
  // Its jobs reach the store, the watch and the loop.
  fileWorker_.stop();
}

std::optional<int> Service::parseDecimal(const std::string& field) {
  if (field.empty() || field == "-" || field.front() == '+') {
    return std::nullopt;
  }
  int value = 0;
  const char* end = field.data() + field.size();
  const auto [next, error] = std::from_chars(field.data(), end, value);
  if (error != std::errc() || next != end) {
    return std::nullopt;
  }
  return value;
}

ServiceConfig Service::parseConfig(std::string_view contents, LoadWarnings& warnings) {
  Properties properties;
  properties.load(contents, CONFIG_FILE);
  ServiceConfig config;
  const auto value = properties.getProperty(PREFIX_KEY);
  if (value && !value->empty()) {
    const char16_t first = value->front();
    if (first == 0 || first > 0xFF) {
      throw std::invalid_argument(std::string(CONFIG_FILE) +
                                  ": the prefix must be a single-byte character");
    }
    config.prefix = static_cast<char>(static_cast<unsigned char>(first));
    // Only its first character is the prefix: "!!kick" would then never be a command.
    if (value->size() > 1) {
      warnings.likelyMistake(CONFIG_FILE, *properties.lineOf(PREFIX_KEY),
                             "prefix " + shown(*value) + " is longer than one character; the " +
                                 "prefix is " + shown(value->substr(0, 1)));
    }
  } else {
    warnOfDefaultPrefix(properties, config.prefix, warnings);
  }
  if (const auto watch = properties.getProperty(WATCH_FILES_KEY)) {
    std::u16string word;
    for (const char16_t c : *watch) {
      word.push_back(asciiLower(c));
    }
    while (!word.empty() && word.back() <= u' ') {
      word.pop_back();
    }
    if (word != u"true" && word != u"false") {
      throw std::invalid_argument(std::string(CONFIG_FILE) + ": watchFiles must be true or false");
    }
    config.watchFiles = word == u"true";
  }
  return config;
}

void Service::loadConfig() {
  std::string contents = TextFile::readAll(settings_.directory / CONFIG_FILE);
  LoadWarnings warnings;
  const ServiceConfig config = parseConfig(contents, warnings);
  prefix_ = config.prefix;
  watchFilesConfigured_ = config.watchFiles;
  fileWorker_.post([this, contents = std::move(contents)]() mutable {
    fileWatch_.loaded(CONFIG_FILE, std::move(contents));
  });
}

void Service::parseHosts(std::string_view contents, LoadWarnings& warnings,
                         std::vector<HostLine>& hosts) {
  const auto lines = TextFile::splitLines(contents);
  for (std::size_t i = 0; i < lines.records.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string& line = lines.records[i];
    const auto fields = TextFile::splitFields(line);
    if (fields.size() != 3) {
      warnings.lineNotLoaded(HOSTS_FILE, number, notAHostLine(line, fields.size()));
      continue;
    }
    const auto port = parseDecimal(fields[1]);
    if (!port) {
      throw BadHostLine(withoutPassword(line));
    }
    // Both are used as they stand: a blank would be part of the name to resolve, or of the
    // password the host compares.
    if (LoadWarnings::hasBlanksAround(fields[0])) {
      warnings.likelyMistake(
          HOSTS_FILE, number,
          "host name " + LoadWarnings::quoted(fields[0]) + " has blanks around it");
    }
    if (LoadWarnings::hasBlanksAround(fields[2])) {
      warnings.likelyMistake(HOSTS_FILE, number, "the password has blanks around it");
    }
    hosts.push_back({fields[0], *port, fields[2]});
  }
  warnings.linesAfterBlank(HOSTS_FILE, lines);
}

void Service::loadHosts() {
  std::string contents = TextFile::readAll(settings_.directory / HOSTS_FILE);
  LoadWarnings warnings;
  std::vector<HostLine> lines;
  try {
    parseHosts(contents, warnings, lines);
  } catch (const BadHostLine& e) {
    // The hosts of the lines before it open their sessions, as they would have.
    for (const auto& line : lines) {
      addHost(line);
    }
    LOG4CPLUS_FATAL(logger(), "Failed to parse port number from the following host line:\n"
                                  << e.line());
    throw;
  }
  for (const auto& line : lines) {
    addHost(line);
  }
  fileWorker_.post([this, contents = std::move(contents)]() mutable {
    fileWatch_.loaded(HOSTS_FILE, std::move(contents));
  });
}

Host& Service::addHost(const HostLine& line) {
  // One thread runs the loop, so the loop's own executor is every host's strand (an implicit
  // one); with a pool of threads each host would get asio::make_strand(io_).
  hosts_.push_back(std::make_unique<Host>(io_.get_executor(), store_, budget_, line.hostname,
                                          line.port, line.password, prefix_, settings_.timeouts,
                                          [this] { status_.changed(); }));
  hostLines_.push_back(line);
  status_.changed();
  return *hosts_.back();
}

void Service::reloadFiles(std::function<void()> done) {
  LOG4CPLUS_INFO(logger(), "Reloading the files");
  fileWorker_.post([this, done = std::move(done)] {
    fileWatch_.readNow();
    // After what readNow() has handed to the loop.
    asio::post(io_, [done] {
      if (done) {
        done();
      }
    });
  });
}

// The service manager hears of the reload from its start to its end (systemctl reload waits
// for it).
void Service::reload() {
  asio::post(io_, [this] {
    if (stopping_) {
      return;
    }
    status_.reloading();
    reloadFiles([this] { status_.reloaded(); });
  });
}

void Service::fileSettled(const std::string& name, const std::string& contents) {
  if (name == RightsStore::COMMANDS_FILE || name == RightsStore::ADMINS_FILE) {
    store_.reload(name, contents);
    return;
  }
  // Parsed here, off the loop, which only takes the result.
  if (name == CONFIG_FILE) {
    ServiceConfig config;
    LoadWarnings warnings;
    try {
      config = parseConfig(contents, warnings);
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(logger(), CONFIG_FILE << " not reloaded: " << e.what()
                                            << "; what was loaded from it stays");
      return;
    }
    asio::post(io_, [this, config] {
      if (!stopping_) {
        takeConfig(config);
      }
    });
    return;
  }
  LoadWarnings warnings;
  std::vector<HostLine> lines;
  try {
    parseHosts(contents, warnings, lines);
  } catch (const BadHostLine& e) {
    LOG4CPLUS_ERROR(logger(),
                    HOSTS_FILE << " not reloaded: " << e.message() << "; the hosts loaded stay");
    return;
  }
  asio::post(io_, [this, lines = std::move(lines)] {
    if (!stopping_) {
      takeHosts(lines);
    }
  });
}

void Service::takeConfig(const ServiceConfig& config) {
  const char before = prefix_;
  prefix_ = config.prefix;
  LOG4CPLUS_INFO(
      logger(), CONFIG_FILE << " reloaded: prefix " << prefix_
                            << (prefix_ != before
                                    ? " (was " + std::string(1, before) + "), every session reopens"
                                    : std::string())
                            << "; files watched: " << (config.watchFiles ? "yes" : "no"));
  watchFilesConfigured_ = config.watchFiles;
  watchFiles(config.watchFiles);
  if (prefix_ == before) {
    return;
  }
  // The prefix goes in the InSim init: each session opens anew with it.
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    reopenHost(i);
  }
}

void Service::reopenHost(std::size_t i) {
  asio::post(hosts_[i]->getExecutor(), [host = hosts_[i].get(), password = hostLines_[i].password,
                                        prefix = prefix_] { host->reopen(password, prefix); });
}

void Service::takeHosts(const std::vector<HostLine>& lines) {
  // A host is its name and port: a line that keeps them keeps its host, its session, its
  // connections and its command log.
  std::map<std::pair<std::string, int>, std::size_t> listed;  // by name and port
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    listed.emplace(std::pair(hostLines_[i].hostname, hostLines_[i].port), i);
  }
  std::vector<bool> kept(hosts_.size(), false);
  std::vector<HostLine> added;
  std::size_t changed = 0;
  for (const auto& line : lines) {
    const auto found = listed.find({line.hostname, line.port});
    if (found == listed.end() || kept[found->second]) {
      added.push_back(line);
      continue;
    }
    const std::size_t i = found->second;
    kept[i] = true;
    if (hostLines_[i].password != line.password) {
      hostLines_[i].password = line.password;
      ++changed;
      reopenHost(i);
    }
  }
  std::size_t removed = 0;
  for (std::size_t i = hosts_.size(); i-- > 0;) {
    if (!kept[i]) {
      retireHost(i);
      ++removed;
    }
  }
  for (const auto& line : added) {
    addHost(line);
  }
  LOG4CPLUS_INFO(logger(), HOSTS_FILE << " reloaded: " << counted(hosts_.size(), "host") << " ("
                                      << added.size() << " added, " << removed << " removed, "
                                      << changed << " changed)");
}

// A host's handlers hold it by plain reference: it goes only once its session is closed, and
// after every piece of work posted for it before that.
void Service::retireHost(std::size_t index) {
  Host* host = hosts_[index].get();
  leaving_.push_back(std::move(hosts_[index]));
  hosts_.erase(hosts_.begin() + static_cast<std::ptrdiff_t>(index));
  hostLines_.erase(hostLines_.begin() + static_cast<std::ptrdiff_t>(index));
  status_.changed();
  asio::post(host->getExecutor(), [this, host] {
    host->close(CLOSE_TIMEOUT, [this, host] {
      asio::post(io_, [this, host] {
        std::erase_if(leaving_, [host](const auto& held) { return held.get() == host; });
      });
    });
  });
}

void Service::watchFiles(bool on) {
  if (on == watchingFiles_) {
    return;
  }
  watchingFiles_ = on;
  if (on) {
    fileWorker_.post(
        [this] { LOG4CPLUS_INFO(logger(), "Files watched: " << fileWatch_.describeRule()); });
    lookLater();
  } else {
    lookTimer_.cancel();
  }
}

void Service::lookLater() {
  lookTimer_.expires_after(settings_.lookInterval);
  lookTimer_.async_wait([this](const std::error_code& error) {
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
  removeStaleTemporaries();
  loadConfig();
  store_.setCommandList(store_.loadCommands());
  store_.setAdminList(store_.loadAdmins());
  loadHosts();
}

void Service::removeStaleTemporaries() const {
  for (const char* name : {RightsStore::COMMANDS_FILE, RightsStore::ADMINS_FILE}) {
    std::filesystem::path copy = settings_.directory / name;
    copy += RightsStore::COPY_SUFFIX;
    for (const auto& file : {settings_.directory / name, copy}) {
      for (const auto& removed : TextFile::removeStaleTemporaries(file)) {
        LOG4CPLUS_INFO(logger(),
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
  const std::size_t waiting = budget_.waiting();
  if (waiting == 0) {
    return;
  }
  LOG4CPLUS_WARN(logger(), waiting << (waiting == 1 ? " host cannot" : " hosts cannot")
                                   << " get a session: more hosts than open files allow: raise "
                                      "the limit of "
                                   << settings_.openFilesLimit.value_or(0)
                                   << " open files (room for " << budget_.slots()
                                   << " host sessions, " << budget_.held() << " in use)");
}

void Service::run() {
  asio::post(io_, [this] {
    supervision_.start();
    logFlusher_.start();
    watchFiles(watchFilesConfigured_);
    status_.start();
    watchdog_.start();
  });
  io_.run();
  stopSignals_.reset();
}

void Service::stop() {
  asio::post(io_, [this] { stopNow(); });
}

void Service::stopNow() {
  if (stopping_) {
    return;
  }
  stopping_ = true;
  watchFiles(false);
  notifier_->stopping();
  status_.stop();
  watchdog_.stop();
  supervision_.stop();
  logFlusher_.stop();
  closeHosts();
  // A host that does not take its TINY_CLOSE does not hold the stop up.
  stopDeadline_.expires_after(CLOSE_TIMEOUT + std::chrono::milliseconds(500));
  stopDeadline_.async_wait([this](const std::error_code& error) {
    if (!error) {
      io_.stop();
    }
  });
}

// Every host's session is ended on its strand; the loop stops once all are closed.
void Service::closeHosts() {
  if (hosts_.empty()) {
    io_.stop();
    return;
  }
  auto remaining = std::make_shared<std::atomic<std::size_t>>(hosts_.size());
  auto closed = [this, remaining] {
    if (remaining->fetch_sub(1) == 1) {
      io_.stop();
    }
  };
  for (const auto& host : hosts_) {
    asio::post(host->getExecutor(),
               [host = host.get(), closed] { host->close(CLOSE_TIMEOUT, closed); });
  }
}
