// HTTP benchmark: what clients of the status page's API cost the relay. The service with its
// status page on (`http = PORT` in adminRights.cfg, a token of the benchmark's own in
// http.token), one simulated host with one connection whose user holds the command, and the
// relay's steady load (RelayLoad: 1,000 commands/s) measured twice in the same run: first with
// no HTTP client, then with the pollers (GET /api/hosts, /api/status and the host's /commands,
// round after round on keep-alive connections), a few long polls on /api/changes, connections
// that never send and a request written a byte at a time (HttpClients.h). Figures: the relayed
// commands' latency both times and its ratio, the HTTP requests answered per second, and the
// service's CPU.
//
//   bench-http --service PATH [--log-config FILE] [--steady-seconds N] [--pollers N]
//              [--round-ms N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "BenchOptions.h"
#include "DescriptorLimit.h"
#include "Driver.h"
#include "HttpClients.h"
#include "Percentile.h"
#include "ProcessStats.h"
#include "RelayLoad.h"
#include "RelayProcess.h"
#include "Table.h"
#include "UniqueFd.h"
#include "Units.h"
#include "Waiting.h"

namespace {

using Clock = EventLoop::Clock;
using std::chrono::nanoseconds;

// The host's connection list and the load both use this one, so the commands come from a player
// the host knows.
const insim::Connection SENDER{1, "bencher", "^7Bencher", false};
constexpr auto SESSION_LIMIT = std::chrono::seconds(20);
constexpr auto FIRST_ANSWER_LIMIT = std::chrono::seconds(5);
// The clients' connections are all open and their rounds under way before the load starts.
constexpr auto CLIENTS_WARM_UP = std::chrono::seconds(1);
// Between the two loads: a command of the first that comes back late is not the second's.
constexpr auto BETWEEN_LOADS = std::chrono::milliseconds(500);
constexpr auto STOP_GRACE = std::chrono::seconds(5);

// One steady load measured, and what the processes spent meanwhile.
struct Phase {
  RelayLoad::Figures figures;
  nanoseconds wall{};
  // A fraction: 0.25 is a quarter of a core, and several busy threads can bring it above 1. Empty
  // when the CPU time could not be read before or after the load.
  std::optional<double> serviceShare;  // of one core: the service's threads' on-CPU time
  std::optional<double> ownShare;      // of one core: the benchmark's (driver and clients)
  // Empty in the phase without clients.
  std::optional<double> answerRate;    // HTTP responses per second
};

// Filled in the order of the run. When a step fails, `failure` says which, and what was measured
// before it is still printed.
struct Figures {
  std::string failure;
  Phase quiet;
  Phase polled;
  HttpClients::Result clients;
  std::string ending;
  std::string lastLines;
};

// A port nobody listens on now, for the status page.
std::uint16_t freePort() {
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zeroed, so the port is 0 and bind lets the kernel pick a free one; getsockname then tells
  // which. The probe closes on return, leaving the port for the service to bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (!probe.valid() ||
      ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot find a free port");
  }
  // The kernel gives the port in network byte order.
  return ntohs(address.sin_port);
}

std::string randomToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 16; ++i) {
    // Eight digits and the terminating zero. The padding in %08x keeps each piece at full width
    // (abc becomes 00000abc), so the token is always 16 × 8 = 128 characters.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    token += hex;
  }
  return token;
}

// Runs one steady load and takes counters on both sides of it; every share and rate is a
// difference divided by the wall time of the same call. `clients` is null for the phase without
// them.
Phase measurePhase(Driver& driver, SimHost& host, const RelayLoad::Plan& plan,
                   RelayProcess& service, const HttpClients* clients) {
  RelayLoad load(driver, host, SENDER, plan);
  Phase phase;
  const auto cpuBefore = ProcessStats::cpuTime(service.pid());
  const auto ownBefore = ProcessStats::ownCpuTime();
  // The count runs since the clients started, so what they received before this phase must be
  // subtracted.
  const auto answersBefore = clients ? clients->answers() : 0;
  const auto start = Clock::now();
  phase.figures = load.measure(service, true);
  phase.wall = Clock::now() - start;
  const auto cpuAfter = ProcessStats::cpuTime(service.pid());
  const double seconds = std::chrono::duration<double>(phase.wall).count();
  if (cpuBefore && cpuAfter) {
    // 2.5 s of thread time over 10 s of wall time gives 0.25.
    phase.serviceShare =
        std::chrono::duration<double>(cpuAfter->threads - cpuBefore->threads).count() / seconds;
  }
  phase.ownShare =
      std::chrono::duration<double>(ProcessStats::ownCpuTime() - ownBefore).count() / seconds;
  if (clients) {
    // From 2,000 to 17,000 answers in 10 s gives 1,500 per second. Responses of every status
    // count.
    phase.answerRate = static_cast<double>(clients->answers() - answersBefore) / seconds;
  }
  // The load goes with this call; a late command of it is nobody's.
  host.observe({});
  return phase;
}

// Takes the client plan by value because the host's name can be filled in only once the simulated
// host has its port. Both phases use the same service process and host, so the clients are the
// intended difference between them.
Figures measure(const BenchOptions& options, const RelayLoad::Plan& plan,
                HttpClients::Plan clientPlan) {
  Figures figures;
  Driver driver;
  SimHost::Options hostOptions;
  hostOptions.connections = {SENDER};
  hostOptions.keepAliveInterval = std::chrono::seconds(30);
  hostOptions.firstKeepAlive = std::chrono::seconds(30);
  // The host comes before the service, whose host list needs its port.
  SimHost& host = driver.addHost(hostOptions);
  RelayProcess::ServiceFiles files;
  files.hostPorts = {host.port()};
  files.config = "prefix = $\nhttp = " + std::to_string(clientPlan.port) + "\n";
  files.httpToken = clientPlan.token;
  // This name goes into the path of the pollers' third request, /api/hosts/NAME/commands.
  clientPlan.host = "127.0.0.1:" + std::to_string(host.port());
  auto service = RelayProcess::startService(options, files);

  // The way out for every return below: it stops the service and adds its last lines only if
  // `failure` is set, so that must be set before the call.
  const auto finish = [&] {
    figures.ending = stopServing(driver.loop(), service->process(), STOP_GRACE);
    if (!figures.failure.empty()) {
      figures.lastLines = service->process().lastLines(10);
    }
    return figures;
  };
  // The wait runs the driver's loop, which the simulated host needs in order to answer the
  // service.
  const auto ready =
      waitFor(driver.loop(), service->process(), SESSION_LIMIT, [&] { return host.inSession(); });
  if (ready != WaitOutcome::Reached) {
    figures.failure = unreached(ready, SESSION_LIMIT, "no session with the host");
    return finish();
  }

  // The quiet phase must come first: nothing has used the status API yet, so its figures are a
  // baseline.
  figures.quiet = measurePhase(driver, host, plan, *service, nullptr);
  if (!figures.quiet.figures.failure.empty()) {
    figures.failure = "without clients: " + figures.quiet.figures.failure;
    return finish();
  }
  driver.loop().runFor(BETWEEN_LOADS);

  // Declared in this scope so that its destructor joins the thread even if a later step throws.
  HttpClients clients(clientPlan);
  clients.start();
  // One response of any status is enough to go on; it shows that the status page is being served.
  const auto answered = waitFor(driver.loop(), service->process(), FIRST_ANSWER_LIMIT,
                                [&] { return clients.answers() > 0; });
  if (answered != WaitOutcome::Reached) {
    // The clients' failure text may be read only after stop, since their thread writes it.
    figures.clients = clients.stop();
    figures.failure = unreached(answered, FIRST_ANSWER_LIMIT, "no HTTP answer") +
                      (figures.clients.failure.empty() ? "" : "; " + figures.clients.failure);
    return finish();
  }
  driver.loop().runFor(CLIENTS_WARM_UP);
  figures.polled = measurePhase(driver, host, plan, *service, &clients);
  // The clients stop before finish ends the service, so its shutdown does not show up in their
  // counts as closed connections.
  figures.clients = clients.stop();
  // A failure of the load is reported ahead of one of the clients, as the latencies depend on it.
  if (!figures.polled.figures.failure.empty()) {
    figures.failure = "with clients: " + figures.polled.figures.failure;
  } else if (!figures.clients.failure.empty()) {
    figures.failure = "the clients broke: " + figures.clients.failure;
  }
  return finish();
}

// An empty series gives no value rather than asking for a percentile of nothing; the table then
// shows "-". Nanoseconds become a double so that every row can share one type.
std::optional<double> latency(const Phase& phase, double q) {
  if (phase.figures.latencies.empty()) {
    return std::nullopt;
  }
  return static_cast<double>(percentile(phase.figures.latencies, q).count());
}

// Takes a plain function pointer, so each formatter must have the shape string(double); the small
// wrappers below adapt the Units calls to it.
std::string shown(std::optional<double> value, std::string (*show)(double)) {
  return value ? show(*value) : "-";
}

std::string showMicros(double ns) {
  return Units::micros(nanoseconds(static_cast<long long>(ns)));
}

std::string showMillis(double ns) {
  return Units::millis(nanoseconds(static_cast<long long>(ns)));
}

std::string showCount(double n) {
  return std::to_string(static_cast<long long>(n));
}

void print(const Figures& figures, const HttpClients::Plan& clientPlan) {
  const std::string polledName = std::to_string(clientPlan.pollers) + " pollers and the rest";
  Table table({"", "no HTTP client", polledName, "ratio", "target"});
  // Puts one figure of both phases side by side. The ratio is that of the polled phase to the
  // quiet one: 500 µs growing to 600 µs is 1.2, just at the p99 target.
  const auto row = [&](const std::string& label, std::optional<double> quiet,
                       std::optional<double> polled, std::string (*show)(double), bool withRatio,
                       const std::string& target) {
    table.row({label, shown(quiet, show), shown(polled, show),
               withRatio ? Units::ratio(polled, quiet) : "", target});
  };
  const auto& quiet = figures.quiet;
  const auto& polled = figures.polled;
  const auto lost = [](const Phase& phase) {
    // The figure is optional in the load's result; "-" therefore means not known, which is
    // different from 0 lost.
    return phase.figures.steadyLost ? std::optional<double>(*phase.figures.steadyLost)
                                    : std::nullopt;
  };
  row("relayed command latency p50", latency(quiet, 0.50), latency(polled, 0.50), showMicros, true,
      "");
  row("relayed command latency p99", latency(quiet, 0.99), latency(polled, 0.99), showMicros, true,
      "≤ 1.2×");
  row("relayed command latency max", latency(quiet, 1.0), latency(polled, 1.0), showMicros, false,
      "");
  row("steady commands that never came back", lost(quiet), lost(polled), showCount, false, "");
  row("HTTP requests answered per second", std::nullopt, polled.answerRate, Units::perSecond, false,
      "");
  const auto& times = figures.clients.answerTimes;
  // Taken over the clients' whole run, warm-up included, not just the measured load.
  const auto answerTime = [&](double q) {
    return times.empty() ? std::nullopt
                         : std::optional<double>(static_cast<double>(percentile(times, q).count()));
  };
  row("pollers' answer time p50", std::nullopt, answerTime(0.50), showMillis, false, "");
  row("pollers' answer time p99", std::nullopt, answerTime(0.99), showMillis, false, "");
  row("service's CPU (threads' on-CPU time), of one core", quiet.serviceShare, polled.serviceShare,
      Units::percent, true, "");
  row("benchmark's own CPU (driver and clients), of one core", quiet.ownShare, polled.ownShare,
      Units::percent, false, "");
  table.print(std::cout);

  const auto& counts = figures.clients.counts;
  // These totals also cover the warm-up and so exceed the answer rate times the load's duration.
  std::cout << "  HTTP clients' whole run: " << counts.answers << " responses, " << counts.notOk
            << " of them other than 200; " << counts.longPolls << " long polls answered; "
            << counts.slowAnswered << " slow requests answered; " << counts.closedByService
            << " connections closed by the service; " << counts.failedConnects
            << " connects failed\n"
            << "  service: " << figures.ending << "\n";
  // The table above is still printed after a failure, with "-" where nothing was measured.
  if (!figures.failure.empty()) {
    std::cout << "  measured only in part: " << figures.failure << "\n" << figures.lastLines;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const BenchOptions options(argc, argv,
                               {"service", "log-config", "steady-seconds", "pollers", "round-ms"});
    RelayLoad::Plan plan;
    // The load is planned in commands, at 1,000 a second: 10 seconds make 10,000.
    plan.steady = static_cast<std::size_t>(options.number("steady-seconds", 10)) * 1000;
    plan.burst = 0;
    HttpClients::Plan clientPlan;
    clientPlan.pollers = static_cast<std::size_t>(options.number("pollers", 50));
    clientPlan.round = std::chrono::milliseconds(options.number("round-ms", 100));
    // Port and token are chosen here once, because the service's files and the clients' requests
    // must agree on them.
    clientPlan.port = freePort();
    clientPlan.token = randomToken();
    // Used below for the highest request rate: 50 pollers × 3 requests × 1000 / 100 ms = 1,500 a
    // second. It is reached only if each round ends within its period.
    const auto roundMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clientPlan.round).count();
    // This output also does work: raiseDescriptorLimit() is called inside it, before measure opens
    // its sockets. The flush shows the setup while the run is still going on.
    std::cout << "http: the relay's latency with clients of the status API, one simulated host, "
                 "one connection whose user holds the command\n"
              << "  service: " << options.program("service").string() << "\n"
              << "  " << options.describeLogging() << "\n"
              << "  status page on 127.0.0.1:" << clientPlan.port
              << ", a token of the benchmark's own in http.token\n"
              << "  steady load: 1,000 commands/s for " << plan.steady / 1000 << " s after "
              << plan.warmUp / 1000 << " s of warm-up, first with no HTTP client, then in the "
              << "same run with:\n"
              << "    " << clientPlan.pollers << " pollers on keep-alive connections, each asking "
              << "/api/hosts, /api/status and the host's /commands every " << roundMs << " ms (up "
              << "to " << clientPlan.pollers * 3 * 1000 / static_cast<std::size_t>(roundMs)
              << " requests/s)\n"
              << "    " << clientPlan.longPolls << " long polls on /api/changes (again at most "
              << "once a second, as the status page), " << clientPlan.silent
              << " connections that never send, " << clientPlan.slow
              << " request written a byte every "
              << std::chrono::duration_cast<std::chrono::milliseconds>(clientPlan.slowByte).count()
              << " ms\n"
              << "  " << raiseDescriptorLimit() << "\n"
              << std::flush;
    const Figures figures = measure(options, plan, clientPlan);
    print(figures, clientPlan);
    // A run measured only in part also ends with 0; only an exception gives 1.
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench-http: " << e.what() << '\n';
    return 1;
  }
}
