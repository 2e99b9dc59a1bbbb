#include "Service.h"

#include <atomic>
#include <charconv>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <asio/post.hpp>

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

}  // namespace

Service::Service(ServiceSettings settings)
    : settings_(std::move(settings)),
      store_(settings_.directory),
      notifier_(settings_.notifySocket),
      status_(io_.get_executor(), hosts_, notifier_, settings_.statusDelay),
      supervision_(io_.get_executor(), hosts_, settings_.supervisionInterval),
      watchdog_(io_.get_executor(), notifier_, settings_.watchdogInterval),
      logFlusher_(io_.get_executor()),
      stopDeadline_(io_) {
  if (settings_.stopOnSignals) {
    stopSignals_.emplace(io_);
    stopSignals_->onStop([this] { stopNow(); });
  }
}

Service::~Service() = default;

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

void Service::loadConfig() {
  Properties loaded;
  loaded.load(settings_.directory / CONFIG_FILE);
  const auto value = loaded.getProperty(u"prefix");
  char chosen = '$';
  if (value && !value->empty()) {
    const char16_t first = value->front();
    if (first == 0 || first > 0xFF) {
      throw std::invalid_argument(std::string(CONFIG_FILE) +
                                  ": the prefix must be a single-byte character");
    }
    chosen = static_cast<char>(static_cast<unsigned char>(first));
  }
  properties_ = std::move(loaded);
  prefix_ = chosen;
}

void Service::loadHosts() {
  for (const auto& line : TextFile::readRecords(settings_.directory / HOSTS_FILE)) {
    const auto fields = TextFile::splitFields(line);
    if (fields.size() != 3) {
      continue;
    }
    const auto port = parseDecimal(fields[1]);
    if (!port) {
      LOG4CPLUS_FATAL(logger(), "Failed to parse port number from the following host line:\n"
                                    << withoutPassword(line));
      throw BadHostLine("Bad port in host line: " + withoutPassword(line));
    }
    addHost({fields[0], *port, fields[2]});
  }
}

Host& Service::addHost(const HostLine& line) {
  // One thread runs the loop, so the loop's own executor is every host's strand (an implicit
  // one); with a pool of threads each host would get asio::make_strand(io_).
  hosts_.push_back(std::make_unique<Host>(io_.get_executor(), store_, line.hostname, line.port,
                                          line.password, prefix_, settings_.timeouts,
                                          [this] { status_.changed(); }));
  status_.changed();
  return *hosts_.back();
}

void Service::start() {
  loadConfig();
  store_.setCommandList(store_.loadCommands());
  store_.setAdminList(store_.loadAdmins());
  loadHosts();
}

void Service::run() {
  asio::post(io_, [this] {
    supervision_.start();
    logFlusher_.start();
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
  notifier_.stopping();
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
