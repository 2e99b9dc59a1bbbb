/*
 * Turns the state of the service and its hosts into JSON and metrics text on the event loop, and
 * hands that text to an HTTP server. publish() builds a numbered snapshot of status, hosts and
 * audit trail and swaps it in under mutex_; handle() copies the pointer and answers from it.
 * Command logs and metrics are made on demand through answerMade(), which posts the work to the
 * loop and lets requests for the same key share one result. start() has to publish before the
 * server listens, since handle() uses the snapshot without testing that there is one.
 */
#include "StatusWeb.h"

#include <algorithm>

#include <asio/post.hpp>

#include "Connection.h"
#include "Host.h"
#include "HostRoster.h"
#include "JsonText.h"
#include "RightsStore.h"
#include "StatusPage.h"
#include "Version.h"

namespace {

using JsonText::appendString;

// The token comes apart from the configuration and is taken by value, so that it can be moved into
// the settings.
HttpServer::Settings serverSettings(const HttpConfig& config, std::string token) {
  HttpServer::Settings settings;
  settings.address = config.address;
  settings.port = config.port;
  settings.hostNames = config.hostNames;
  settings.metricsOpen = config.metricsOpen;
  settings.token = std::move(token);
  return settings;
}

// A missing time becomes a bare JSON null, which a client can tell from a quoted time.
void appendTime(std::string& out, const std::optional<std::chrono::system_clock::time_point>& at) {
  if (at) {
    out += '"' + JsonText::time(*at) + '"';
  } else {
    out += "null";
  }
}

// No value and an empty value stay distinct: the first gives null, the second goes through
// appendString as text.
void appendOptional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    appendString(out, *text);
  } else {
    out += "null";
  }
}

std::size_t inSession(const HostRoster& roster) {
  return static_cast<std::size_t>(
      std::count_if(roster.hosts().begin(), roster.hosts().end(),
                    [](const auto& host) { return host->getSessionState().open; }));
}

// An open session is tested first, so isConnecting() decides just between the two states of a host
// without one.
const char* stateOf(const Host& host) {
  if (host.getSessionState().open) {
    return "in session";
  }
  return host.isConnecting() ? "connecting" : "down";
}

// A label value of the text format: backslash, quote and line break escaped.
std::string label(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The server is given *this as its handler while this constructor still runs. It is the last
// member declared, so what handle() uses is built before it and outlives it.
StatusWeb::StatusWeb(const HttpConfig& config, std::string token, asio::io_context& loop,
                     const HostRoster& roster, const RightsStore& store, char& prefix,
                     CountersSource counters)
    : loop_(loop),
      roster_(roster),
      store_(store),
      prefix_(prefix),
      counters_(std::move(counters)),
      publishTimer_(loop),
      server_(serverSettings(config, std::move(token)), *this, StatusPage::html()) {}

// May follow an earlier stop(), so the server has to bear being stopped twice.
StatusWeb::~StatusWeb() {
  server_.stop();
}

void StatusWeb::start() {
  publish();
  server_.start();
}

void StatusWeb::stop() {
  server_.stop();
}

// The first change sets the flag and starts the delay; later ones find it set and return. Changes
// at 0, 30 and 90 ms thus give one snapshot at about 100 ms.
void StatusWeb::changed() {
  if (publishDue_.exchange(true)) {
    return;
  }
  // An asio timer may not be used from several threads at once, and changed() may come from any,
  // so the timer is touched on the loop alone.
  asio::post(loop_, [this] {
    publishTimer_.expires_after(PUBLISH_DELAY);
    publishTimer_.async_wait([this](const std::error_code& error) {
      if (!error) {
        // Cleared before the state is read: a change that comes while publish() runs then
        // schedules another snapshot instead of being lost.
        publishDue_.store(false);
        publish();
      }
    });
  });
}

void StatusWeb::publish() {
  auto snapshot = std::make_shared<Snapshot>();
  // Counted up before the texts are made, because statusJson() writes published_ into its "seq"
  // and that must be this snapshot's number.
  snapshot->seq = ++published_;
  snapshot->status = statusJson();
  snapshot->hosts = hostsJson();
  snapshot->audit = auditJson();
  {
    // The texts are made before the lock is taken, so requests wait for no more than the swap.
    // Entries still being made survive the clean-up below, since they hold the callbacks of the
    // requests that wait for them.
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
    // What was made for an older snapshot is made anew when next asked for.
    std::erase_if(made_, [](const auto& entry) { return !entry.second.making; });
  }
  // Comes after the swap, so that a long poll woken by it finds the new snapshot in place.
  server_.changed();
}

void StatusWeb::handle(const HttpRequest& request, Respond respond) {
  const std::string& path = request.path;
  if (path == "/api/status" || path == "/api/hosts" || path == "/api/audit") {
    // The copied pointer keeps this snapshot's text alive after the lock is released, even if
    // publish() replaces snapshot_ meanwhile.
    std::shared_ptr<const Snapshot> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = snapshot_;
    }
    respond({200, "application/json",
             path == "/api/status"  ? snapshot->status
             : path == "/api/hosts" ? snapshot->hosts
                                    : snapshot->audit});
    return;
  }
  if (path == "/metrics") {
    // Judged by age and not by seq: an answer 400 ms old is given again, one of 1000 ms is made
    // anew. A publish drops it sooner, whatever its age.
    answerMade(
        "/metrics", std::move(respond),
        [](const Made& made, std::uint64_t) { return Clock::now() - made.at < METRICS_AGE; },
        [this] {
          return HttpResponse{200, "text/plain; version=0.0.4; charset=utf-8", metricsText()};
        });
    return;
  }
  constexpr std::string_view hosts = "/api/hosts/";
  constexpr std::string_view commands = "/commands";
  // The size test keeps the prefix and suffix from sharing a slash. "/api/hosts/commands" passes
  // both other tests with 19 characters, but the two parts take 11 + 9 = 20, and the subtraction
  // below would wrap around.
  if (path.starts_with(hosts) && path.ends_with(commands) &&
      path.size() > hosts.size() + commands.size()) {
    const std::string address =
        path.substr(hosts.size(), path.size() - hosts.size() - commands.size());
    // A log made at seq 7 is given again until snapshot 8 is out, so a new command shows up here
    // once changed() has led to a publish.
    answerMade(
        path, std::move(respond),
        [](const Made& made, std::uint64_t seq) { return made.seq == seq; },
        [this, address] {
          if (auto json = commandsJson(address)) {
            return HttpResponse{200, "application/json", *std::move(json)};
          }
          return HttpResponse{404, "application/json", R"({"error":"no such host"})"};
        });
    return;
  }
  respond({404, "application/json", R"({"error":"not found"})"});
}

// A request meets one of three cases: a fresh answer is given at once; an answer being made takes
// the request into its waiting list; otherwise the request joins the list and starts the making
// itself. However many ask for one key meanwhile, make() is posted once.
void StatusWeb::answerMade(const std::string& key, Respond respond,
                           const std::function<bool(const Made&, std::uint64_t seq)>& fresh,
                           std::function<HttpResponse()> make) {
  {
    std::lock_guard lock(mutex_);
    Made& made = made_[key];
    if (made.response && !made.making && fresh(made, snapshot_->seq)) {
      const HttpResponse response = *made.response;
      respond(response);
      return;
    }
    made.waiting.push_back(std::move(respond));
    if (made.making) {
      return;
    }
    made.making = true;
  }
  // Made on the loop, where the hosts live; a request that comes after the loop has ended is
  // never answered, and its connection goes with the server.
  asio::post(loop_, [this, key, make = std::move(make)] {
    // Runs without the lock, so that the server can go on answering from the snapshot while the
    // text is made.
    HttpResponse response = make();
    std::vector<Respond> waiting;
    {
      std::lock_guard lock(mutex_);
      Made& made = made_[key];
      // The callbacks are taken out before the entry is released or erased. A request that comes
      // after this finds the stored answer or starts a new making.
      waiting = std::move(made.waiting);
      made.waiting.clear();
      made.making = false;
      if (response.status == 200) {
        made.response = response;
        // The number is that of now, not of the request: if publish() went from 7 to 8 while this
        // was queued, the text already shows the state of 8.
        made.seq = published_;
        made.at = Clock::now();
      } else {
        made_.erase(key);  // nothing is kept for a host that is not served
      }
    }
    for (auto& respond : waiting) {
      respond(response);
    }
  });
}

// Reads published_ and the roster without a lock, which is why it has to run on the loop.
std::string StatusWeb::statusJson() const {
  const Counters counters = counters_();
  std::string out = "{\"version\":";
  appendString(out, Version::text());
  out += ",\"status\":";
  appendString(out, counters.statusLine);
  out += ",\"hosts\":" + std::to_string(roster_.hosts().size());
  out += ",\"inSession\":" + std::to_string(inSession(roster_));
  out += ",\"startedAt\":\"" + JsonText::time(counters.startedAt) + "\"";
  out += ",\"seq\":" + std::to_string(published_);
  out += ",\"warnings\":[";
  bool first = true;
  for (const auto& warning : counters.warnings) {
    out += first ? "{\"file\":" : ",{\"file\":";
    first = false;
    appendString(out, warning.file);
    out += ",\"line\":" + std::to_string(warning.line) + ",\"text\":";
    appendString(out, warning.text);
    out += '}';
  }
  return out + "]}";
}

std::string StatusWeb::hostsJson() const {
  std::string out = "{\"hosts\":[";
  bool firstHost = true;
  for (const auto& host : roster_.hosts()) {
    const SessionState state = host->getSessionState();
    const HostRef ref = host->hostRef();
    out += firstHost ? "{\"address\":" : ",{\"address\":";
    firstHost = false;
    appendString(out, ref.hostname);
    out += ",\"port\":" + std::to_string(ref.port) + ",\"state\":";
    appendString(out, stateOf(*host));
    out += ",\"since\":";
    // One field serves both states: the start of the session for an open host, the start of the
    // outage for another.
    appendTime(out, state.open ? state.openSince : state.downSince);
    out += ",\"lastReason\":";
    appendString(out, state.lastReason);
    out += ",\"attempts\":" + std::to_string(state.opened + state.failed);
    out += ",\"connections\":[";
    bool firstConnection = true;
    // The table of a host that is down is that of its last session: nobody is known there now.
    static const std::vector<std::shared_ptr<Connection>> nobody;
    for (const auto& connection : state.open ? host->getConnections() : nobody) {
      out += firstConnection ? "{\"ucid\":" : ",{\"ucid\":";
      firstConnection = false;
      out +=
          std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(connection->getConnId())));
      out += ",\"username\":";
      appendString(out, connection->getUsername());
      out += ",\"playerName\":";
      appendString(out, connection->getPlayerName());
      out += ",\"hostAdmin\":";
      out += connection->isAdmin() ? "true" : "false";
      out += ",\"admin\":";
      // Looked up in the rights store by username for this host, apart from "hostAdmin", which is
      // what the connection itself reports.
      out += store_.holdsAnyOn(connection->getUsername(), ref) ? "true" : "false";
      out += '}';
    }
    out += "]}";
  }
  return out + "]}";
}

// The address has to equal the host's own text exactly, port included. No match gives nullopt,
// which handle() turns into a 404 that is not kept.
std::optional<std::string> StatusWeb::commandsJson(const std::string& address) const {
  for (const auto& host : roster_.hosts()) {
    if (host->address() != address) {
      continue;
    }
    std::string out = "{\"host\":";
    appendString(out, address);
    out += ",\"prefix\":";
    appendString(out, std::string(1, prefix_));
    out += ",\"commands\":[";
    const auto logged = host->getLoggedCommands();
    // Walked backwards so that the entry at the end of the log comes first in the answer.
    for (auto entry = logged.rbegin(); entry != logged.rend(); ++entry) {
      const LoggedCommand& command = **entry;
      out += entry == logged.rbegin() ? "{\"time\":\"" : ",{\"time\":\"";
      out += JsonText::time(command.getDate()) + "\",\"user\":";
      appendString(out, command.getUsername());
      out += ",\"command\":";
      appendString(out, command.getCommand());
      out += ",\"translation\":";
      appendString(out, command.getEffect());
      out += ",\"parameters\":";
      appendString(out, command.getParameters());
      out += '}';
    }
    return out + "]}";
  }
  return std::nullopt;
}

// Keeps the order in which entries() gives them; unlike the command log, nothing is reversed here.
std::string StatusWeb::auditJson() const {
  std::string out = "{\"entries\":[";
  bool first = true;
  for (const auto& entry : store_.auditTrail().entries()) {
    out += first ? "{\"time\":\"" : ",{\"time\":\"";
    first = false;
    out += JsonText::time(entry.time) + "\",\"user\":";
    appendOptional(out, entry.user);
    out += ",\"host\":";
    appendOptional(out, entry.host);
    out += ",\"change\":";
    appendString(out, entry.change);
    out += '}';
  }
  return out + "]}";
}

std::string StatusWeb::metricsText() const {
  const Counters counters = counters_();
  std::string out;
  // Writes the two header lines of a metric; its samples have to follow directly, through value().
  const auto metric = [&out](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  const auto value = [&out](const std::string& name, std::uint64_t number) {
    out += name + " " + std::to_string(number) + "\n";
  };
  metric("pitwarden_info", "gauge", "The running service's version.");
  // The sample is a constant 1; the version is carried by the label.
  value("pitwarden_info{version=\"" + label(Version::text()) + "\"}", 1);
  metric("pitwarden_hosts_configured", "gauge", "Hosts listed in hosts.txt.");
  value("pitwarden_hosts_configured", roster_.hosts().size());
  metric("pitwarden_hosts_in_session", "gauge", "Hosts whose InSim session is open.");
  value("pitwarden_hosts_in_session", inSession(roster_));
  // The functions capture nothing, so they convert to plain function pointers and a new per-host
  // counter takes one more row.
  struct PerHost {
    const char* name;
    const char* help;
    std::uint64_t (*of)(const Host&);
  };
  const PerHost perHost[] = {
      {"pitwarden_sessions_opened_total", "InSim sessions opened, per host.",
       [](const Host& host) { return host.getSessionState().opened; }},
      {"pitwarden_sessions_failed_total",
       "Attempts to open an InSim session that failed, per host.",
       [](const Host& host) { return host.getSessionState().failed; }},
      {"pitwarden_commands_run_total", "Commands sent to the host, per host.",
       [](const Host& host) { return host.commandsRun(); }},
      {"pitwarden_commands_refused_total", "Commands refused (not held, or too long), per host.",
       [](const Host& host) { return host.commandsRefused(); }},
  };
  for (const auto& kind : perHost) {
    metric(kind.name, "counter", kind.help);
    for (const auto& host : roster_.hosts()) {
      value(std::string(kind.name) + "{host=\"" + label(host->address()) + "\"}", kind.of(*host));
    }
  }
  metric("pitwarden_window_changes_total", "counter", "Changes of rights made in the window.");
  value("pitwarden_window_changes_total", store_.auditTrail().windowChanges());
  metric("pitwarden_reloads_total", "counter", "Files reloaded after a change.");
  value("pitwarden_reloads_total", counters.reloads);
  metric("pitwarden_reload_failures_total", "counter", "Reloads refused (what was loaded stays).");
  value("pitwarden_reload_failures_total", counters.reloadFailures);
  metric("pitwarden_log_records_dropped_total", "counter",
         "Log records dropped because their output did not keep up.");
  value("pitwarden_log_records_dropped_total", counters.logRecordsDropped);
  metric("pitwarden_file_write_failures_total", "counter",
         "Rewrites of commands.txt or admins.txt that failed.");
  value("pitwarden_file_write_failures_total", store_.writeFailures());
  metric("pitwarden_http_requests_total", "counter", "HTTP requests received.");
  value("pitwarden_http_requests_total", server_.requests());
  return out;
}
