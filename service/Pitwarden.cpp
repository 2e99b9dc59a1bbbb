/*
 * Starts, runs and stops the service. main reads the settings and rights tables, builds the hosts
 * and then runs a single event loop, in which the sessions, the supervision and the log flushing
 * take turns. A stop signal closes the hosts, and the last one closed, or a deadline, stops the
 * loop. The rights store sits in an atomic slot, while the prefix is a plain variable that
 * loadConfig must set before loadHosts copies it into each Host.
 */
#include "Pitwarden.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "Host.h"
#include "IOError.h"
#include "LogFlusher.h"
#include "LoggingSetup.h"
#include "StopSignals.h"
#include "Supervision.h"
#include "TextFile.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Pitwarden");
  return instance;
}

// A host line fit for the log: the InSim admin password, the third field, and whatever
// follows it are masked.
std::string withoutPassword(const std::string& line) {
  // Finds the second ';' and keeps the text up to it: "h;abc;pw" becomes "h;abc;***". With fewer
  // than two separators the password's place is unknown, so the result is just "***".
  const std::size_t second = line.find(';', line.find(';') + 1);
  return line.substr(0, second == std::string::npos ? 0 : second + 1) + "***";
}

Properties properties;
char prefix = '$';

// A developer's knob: tests and demos shorten the minute between supervision passes.
std::chrono::milliseconds supervisionInterval() {
  const char* value = std::getenv("PITWARDEN_SUPERVISION_INTERVAL_MS");
  if (value == nullptr || *value == '\0') {
    return Pitwarden::SUPERVISION_INTERVAL;
  }
  // "250" gives 250 ms; "0", "-5" and "1s" throw, which main reports before it returns 1.
  const auto parsed = Pitwarden::parseDecimal(value);
  if (!parsed || *parsed <= 0) {
    throw std::invalid_argument(
        "PITWARDEN_SUPERVISION_INTERVAL_MS must be a positive number of "
        "milliseconds");
  }
  return std::chrono::milliseconds(*parsed);
}

}  // namespace

namespace {

// The atomic slot lets store() run while replaceStore() swaps the pointer. A caller that already
// holds the old store keeps it alive and goes on using it.
std::atomic<std::shared_ptr<RightsStore>>& storeSlot() {
  static std::atomic<std::shared_ptr<RightsStore>> slot{std::make_shared<RightsStore>(".")};
  return slot;
}

}  // namespace

std::shared_ptr<RightsStore> Pitwarden::store() {
  return storeSlot().load();
}

std::shared_ptr<RightsStore> Pitwarden::replaceStore(std::shared_ptr<RightsStore> store) {
  return storeSlot().exchange(std::move(store));
}

char Pitwarden::getPrefix() {
  return prefix;
}

void Pitwarden::loadConfig() {
  Properties loaded;
  loaded.load(CONFIG_FILE);
  const auto value = loaded.getProperty(u"prefix");
  char chosen = '$';
  if (value && !value->empty()) {
    const char16_t first = value->front();
    // Only the first character of the value counts, and it must fit the single byte that chat text
    // is compared with: U+00E9 becomes byte 0xE9, while U+20AC is refused.
    if (first == 0 || first > 0xFF) {
      throw std::invalid_argument(std::string(CONFIG_FILE) +
                                  ": the prefix must be a single-byte character");
    }
    chosen = static_cast<char>(static_cast<unsigned char>(first));
  }
  // Assigned only after the checks above, so a load that throws leaves the earlier configuration
  // and prefix in force.
  properties = std::move(loaded);
  prefix = chosen;
}

std::optional<int> Pitwarden::parseDecimal(const std::string& field) {
  if (field.empty() || field == "-" || field.front() == '+') {
    return std::nullopt;
  }
  int value = 0;
  const char* end = field.data() + field.size();
  const auto [next, error] = std::from_chars(field.data(), end, value);
  // Parsing must reach the end of the field: "29999x" stops at the x and is refused. A number
  // beyond int, such as 3000000000, comes back as an error.
  if (error != std::errc() || next != end) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::unique_ptr<Host>> Pitwarden::loadHosts(asio::io_context& io,
                                                        SessionTimeouts timeouts) {
  std::vector<std::unique_ptr<Host>> hosts;
  for (const auto& line : TextFile::readRecords(HOSTS_FILE)) {
    const auto fields = TextFile::splitFields(line);
    // Lines with another field count are skipped without a message. splitFields drops empty fields
    // at the end, so "h;29999;" counts as two.
    if (fields.size() != 3) {
      continue;
    }
    const auto port = parseDecimal(fields[1]);
    if (!port) {
      LOG4CPLUS_FATAL(logger(), "Failed to parse port number from the following host line:\n"
                                    << withoutPassword(line));
      throw BadHostLine("Bad port in host line: " + withoutPassword(line));
    }
    // One thread runs the loop, so the loop's own executor is every host's strand (an
    // implicit one); with a pool of threads each host would get asio::make_strand(io).
    hosts.push_back(
        std::make_unique<Host>(io.get_executor(), fields[0], *port, fields[2], prefix, timeouts));
  }
  return hosts;
}

void Pitwarden::closeHosts(const std::vector<std::unique_ptr<Host>>& hosts,
                           std::function<void()> done) {
  // Without hosts no close would ever report back, so done is called directly.
  if (hosts.empty()) {
    done();
    return;
  }
  auto remaining = std::make_shared<std::atomic<std::size_t>>(hosts.size());
  auto closed = [remaining, done = std::move(done)] {
    // fetch_sub returns the count before the subtraction: three hosts see 3, 2 and 1, and the one
    // that sees 1 is the last. This relies on each host calling closed exactly once.
    if (remaining->fetch_sub(1) == 1) {
      done();
    }
  };
  for (const auto& host : hosts) {
    asio::post(host->getExecutor(),
               [host = host.get(), closed] { host->close(CLOSE_TIMEOUT, closed); });
  }
}

int Pitwarden::main(int /*argc*/, char** /*argv*/) {
#ifdef SIGXFSZ
  // Past a file-size limit a write is to fail, and the rewrite with it, not end the service.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // Declared first so that log4cplus is ready before anything logs and is shut down after the
  // other locals are gone.
  log4cplus::Initializer initializer;
  configureLogging();
  try {
    const auto interval = supervisionInterval();
    loadConfig();
    // Commands go in before the admins are read, because loadAdmins drops authorizations for
    // commands the store does not know.
    store()->setCommandList(loadCommands());
    store()->setAdminList(loadAdmins());

    // Declared ahead of the objects that use its executor, so it is destroyed after them.
    asio::io_context io(1);
    StopSignals stopSignals(io);
    const auto hosts = loadHosts(io);
    std::vector<Host*> supervised;
    for (const auto& host : hosts) {
      supervised.push_back(host.get());
    }
    Supervision supervision(io.get_executor(), supervised, interval);
    supervision.start();
    LogFlusher logFlusher(io.get_executor());
    logFlusher.start();
    asio::steady_timer stopDeadline(io);
    stopSignals.onStop([&] {
      supervision.stop();
      logFlusher.stop();
      closeHosts(hosts, [&io] { io.stop(); });
      // A host that does not take its TINY_CLOSE does not hold the stop up.
      stopDeadline.expires_after(CLOSE_TIMEOUT + std::chrono::milliseconds(500));
      // The wait is 2000 + 500 = 2500 ms, which gives closes that use their full time-out the
      // chance to finish first.
      stopDeadline.async_wait([&io](const std::error_code& error) {
        if (!error) {
          io.stop();
        }
      });
    });
    // The flush timer always has a wait pending until the stop, so the loop keeps running even
    // when there are no hosts.
    io.run();
    return 0;
  } catch (const BadHostLine&) {
    // loadHosts has already logged the line, so nothing more is printed.
    return -1;
  } catch (const std::exception& e) {
    std::cerr << "pitwarden-service: " << e.what() << '\n';
    return 1;
  }
}
