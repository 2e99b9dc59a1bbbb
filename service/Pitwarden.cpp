#include "Pitwarden.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "Host.h"
#include "IOError.h"
#include "LoggingSetup.h"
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
  const auto parsed = Pitwarden::parseDecimal(value);
  if (!parsed || *parsed <= 0) {
    throw std::invalid_argument(
        "PITWARDEN_SUPERVISION_INTERVAL_MS must be a positive number of "
        "milliseconds");
  }
  return std::chrono::milliseconds(*parsed);
}

}  // namespace

RightsStore& Pitwarden::store() {
  static RightsStore instance(".");
  return instance;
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
    if (first == 0 || first > 0xFF) {
      throw std::invalid_argument(std::string(CONFIG_FILE) +
                                  ": the prefix must be a single-byte character");
    }
    chosen = static_cast<char>(static_cast<unsigned char>(first));
  }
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
  if (error != std::errc() || next != end) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::unique_ptr<Host>> Pitwarden::loadHosts() {
  std::vector<std::unique_ptr<Host>> hosts;
  for (const auto& line : TextFile::readRecords(HOSTS_FILE)) {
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
    hosts.push_back(std::make_unique<Host>(fields[0], *port, fields[2], prefix));
  }
  return hosts;
}

void Pitwarden::supervise(const std::vector<std::unique_ptr<Host>>& hosts,
                          std::chrono::milliseconds interval) {
  while (true) {
    std::this_thread::sleep_for(interval);
    for (const auto& host : hosts) {
      host->testConnection();
    }
  }
}

int Pitwarden::main(int /*argc*/, char** /*argv*/) {
#ifdef SIGXFSZ
  // Past a file-size limit a write is to fail, and the rewrite with it, not end the service.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  log4cplus::Initializer initializer;
  configureLogging();
  try {
    const auto interval = supervisionInterval();
    loadConfig();
    store().setCommandList(loadCommands());
    store().setAdminList(loadAdmins());
    const auto hosts = loadHosts();
    supervise(hosts, interval);
  } catch (const BadHostLine&) {
    return -1;
  } catch (const std::exception& e) {
    std::cerr << "pitwarden-service: " << e.what() << '\n';
    return 1;
  }
}
