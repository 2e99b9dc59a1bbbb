/*
 * Sums up the hosts' sessions in one line, which goes to the log, the console title and the
 * service manager. changed() gathers a burst of changes behind one timer; tell() then builds the
 * line and passes it on if it differs from the last one. Readiness is told once every host has
 * been tried, and again at the end of each reload. After stop(), tell() says nothing until start()
 * is called again.
 */
#include "ServiceStatus.h"

#include <ctime>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "ConsoleTitle.h"
#include "Host.h"
#include "HostRoster.h"
#include "ServiceLogger.h"
#include "ServiceNotifier.h"

namespace {

// Both calls fill the caller's own struct, not a shared static one, but take their arguments in
// opposite order.
std::tm localTime(std::time_t time) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &time);
#else
  localtime_r(&time, &local);
#endif
  return local;
}

// "12:03:10", or "2024-05-01 12:03:10" when that is not today.
std::string clockTime(std::chrono::system_clock::time_point when,
                      std::chrono::system_clock::time_point now) {
  const std::tm then = localTime(std::chrono::system_clock::to_time_t(when));
  const std::tm today = localTime(std::chrono::system_clock::to_time_t(now));
  // The year is compared too, since the same day number comes round each year. At 00:05, a time of
  // 23:58 the evening before gets its date.
  const bool sameDay = then.tm_year == today.tm_year && then.tm_yday == today.tm_yday;
  // The longer form takes 19 characters and the terminating null, so it fits.
  char text[32];
  const std::size_t length =
      std::strftime(text, sizeof text, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &then);
  return std::string(text, length);
}

// The reason's first line, without the "Cannot connect to <address>: " or the like that the
// status line says already.
std::string shortReason(const std::string& failure, const std::string& address) {
  // Without a line break the search gives npos, and substr() keeps the whole text.
  std::string reason = failure.substr(0, failure.find_first_of("\r\n"));
  const std::string named = address + ": ";
  // "Cannot connect to alpha: refused" for the address "alpha" becomes "refused"; text that does
  // not name the address stays whole.
  if (reason.starts_with("Cannot ")) {
    if (const auto at = reason.find(named); at != std::string::npos) {
      reason.erase(0, at + named.size());
    }
  }
  return reason;
}

}  // namespace

// hosts may not be built yet when this runs, so it must not be read here.
ServiceStatus::ServiceStatus(asio::any_io_executor executor, const HostRoster& hosts,
                             ServiceNotifier& notifier, std::chrono::milliseconds delay)
    : timer_(std::move(executor)), hosts_(hosts), notifier_(notifier), delay_(delay) {}

// Three hosts open, two down and one untried give "3 of 6 hosts in session; down: alpha since
// 12:03:10 (refused) and 1 more; 1 connecting".
std::string ServiceStatus::describe(const std::vector<HostEntry>& hosts,
                                    std::chrono::system_clock::time_point now) {
  std::size_t open = 0;
  std::size_t connecting = 0;
  std::size_t down = 0;
  const HostEntry* firstDown = nullptr;
  for (const auto& host : hosts) {
    if (host.state.open) {
      ++open;
    } else if (!host.state.tried) {
      ++connecting;
    } else if (down++ == 0) {
      firstDown = &host;
    }
  }
  std::string line = std::to_string(open) + " of " + std::to_string(hosts.size()) +
                     (hosts.size() == 1 ? " host" : " hosts") + " in session";
  if (firstDown != nullptr) {
    line += "; down: " + firstDown->address;
    if (firstDown->state.downSince) {
      line += " since " + clockTime(*firstDown->state.downSince, now);
    }
    if (const auto reason = shortReason(firstDown->state.failure, firstDown->address);
        !reason.empty()) {
      line += " (" + reason + ")";
    }
    if (down > 1) {
      line += " and " + std::to_string(down - 1) + " more";
    }
  }
  if (connecting != 0) {
    line += "; " + std::to_string(connecting) + " connecting";
  }
  return line;
}

void ServiceStatus::start() {
  stopped_ = false;
  tell(false);
}

void ServiceStatus::changed() {
  // A wait under way is not extended, so steady changes cannot put the status off for ever.
  if (scheduled_ || stopped_) {
    return;
  }
  scheduled_ = true;
  timer_.expires_after(delay_);
  timer_.async_wait([this](const std::error_code& error) {
    // Cleared on cancellation too, or no later change could set the timer again.
    scheduled_ = false;
    if (!error) {
      tell(false);
    }
  });
}

void ServiceStatus::stop() {
  // The flag also silences a timer handler that was already queued when cancel() came.
  stopped_ = true;
  timer_.cancel();
}

void ServiceStatus::reloading() {
  notifier_.reloading();
}

void ServiceStatus::reloaded() {
  tell(true);
}

void ServiceStatus::tell(bool ready) {
  if (stopped_) {
    return;
  }
  std::vector<HostEntry> entries;
  entries.reserve(hosts_.hosts().size());
  // Stays true with no hosts at all, so an empty list counts as ready at once.
  bool allTried = true;
  for (const auto& host : hosts_.hosts()) {
    entries.push_back({host->address(), host->getSessionState()});
    allTried = allTried && entries.back().state.tried;
  }
  const std::string line = describe(entries, std::chrono::system_clock::now());
  const bool changed = line != told_;
  if (changed) {
    told_ = line;
    LOG4CPLUS_INFO(serviceLogger(), "Status: " << line);
    ConsoleTitle::set("Pitwarden: " + line);
  }
  // The end of a reload is told even when the line is the same, because the manager waits for it.
  // ready() carries the line, so status() is not sent as well.
  if (ready || (!ready_ && allTried)) {
    ready_ = true;
    notifier_.ready(line);
  } else if (changed) {
    notifier_.status(line);
  }
}
