#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Eventually.h"
#include "NotifySocket.h"
#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

constexpr std::uint8_t ALICE = 1;
const std::string COMMANDS = "kick;/kick\n";
const std::string ADMINS = "alice;kick\n";

SimulatedHost::Options lfsHost() {
  return testhosts::options({{ALICE, "alice", "Alice", false}});
}

// The real service in a folder of its own, serving the simulated hosts given.
struct Service {
  TempDir dir;
  std::unique_ptr<ServiceProcess> process;

  // Hosts on the simulated hosts given, then on further ports where nothing may listen.
  explicit Service(const std::vector<const SimulatedHost*>& hosts,
                   const std::string& interval = "300",
                   const std::vector<std::uint16_t>& morePorts = {},
                   std::map<std::string, std::string> environment = {}) {
    std::vector<std::uint16_t> ports;
    for (const auto* host : hosts) {
      ports.push_back(host->port());
    }
    ports.insert(ports.end(), morePorts.begin(), morePorts.end());
    start(ports, interval, {}, std::move(environment));
  }
  // Hosts on the ports given, in this order, with the service started by `launcher` (a program
  // and its first arguments, the service's path last).
  Service(const std::vector<std::uint16_t>& ports, const std::string& interval,
          const std::vector<std::string>& launcher,
          std::map<std::string, std::string> environment = {}) {
    start(ports, interval, launcher, std::move(environment));
  }

  void start(const std::vector<std::uint16_t>& ports, const std::string& interval,
             std::vector<std::string> launcher, std::map<std::string, std::string> environment) {
    std::string lines;
    for (const auto port : ports) {
      lines += testhosts::line(port);
    }
    dir.write("adminRights.cfg", "prefix=$\n");
    dir.write("hosts.txt", lines);
    dir.write("commands.txt", COMMANDS);
    dir.write("admins.txt", ADMINS);
    launcher.push_back(PITWARDEN_SERVICE_BINARY);
    environment["PITWARDEN_SUPERVISION_INTERVAL_MS"] = interval;
    process = std::make_unique<ServiceProcess>(
        launcher.front(), dir.path(), environment,
        std::vector<std::string>(launcher.begin() + 1, launcher.end()));
  }

  std::size_t openDescriptors() const {
    const auto fds = std::filesystem::path("/proc") / std::to_string(process->pid()) / "fd";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fds),
                                                  std::filesystem::directory_iterator()));
  }
};

TEST(ServiceLifecycleTest, SigtermClosesEverySessionWithTinyCloseAndExitsWithZero) {
  SimulatedHost first(lfsHost());
  SimulatedHost second(lfsHost());
  Service service({&first, &second});
  ASSERT_TRUE(first.waitForTiny(lfssim::TINY_NCN, 10s));
  ASSERT_TRUE(second.waitForTiny(lfssim::TINY_NCN, 10s));

  const pid_t pid = service.process->pid();
  service.process->signal(SIGTERM);
  EXPECT_EQ(service.process->waitForExit(10s), 0) << service.process->output();
  for (const auto* lfs : {&first, &second}) {
    EXPECT_TRUE(lfs->waitForCount(lfssim::ISP_TINY, 3));
    const auto tinies = lfs->received(lfssim::ISP_TINY);
    EXPECT_EQ(tinies.back().bytes, (std::vector<std::uint8_t>{1, 3, 0, 2})) << "TINY_CLOSE";
    EXPECT_TRUE(lfs->waitForSession(false));
  }
  EXPECT_EQ(service.dir.read("commands.txt"), COMMANDS);
  EXPECT_EQ(service.dir.read("admins.txt"), ADMINS);

  // It said when it started, with what, and why it stopped.
  const auto output = service.process->output();
  EXPECT_NE(output.find("INFO  it.corvane.LFS.Pitwarden.Pitwarden - Pitwarden "), std::string::npos)
      << output;
  EXPECT_NE(output.find(" started in " + std::filesystem::canonical(service.dir.path()).string() +
                        " (process " + std::to_string(pid) +
                        "): 2 hosts, 1 command, 1 admin; logging to standard output\n"),
            std::string::npos)
      << output;
  EXPECT_TRUE(output.ends_with(
      "INFO  it.corvane.LFS.Pitwarden.Pitwarden - Stopped on SIGTERM; exit status 0\n"))
      << output;
}

// One service per folder: a second one started there is refused, naming the first; once the
// first has gone, however it went, the next start is not held up.
TEST(ServiceLifecycleTest, ASecondServiceInTheFolderIsRefusedAndAGoneOneHoldsNothing) {
  SimulatedHost lfs(lfsHost());
  Service first({&lfs});
  ASSERT_TRUE(first.process->waitForOutput("connection initialized.", 10s));

  // Named with --dir from elsewhere: its own output goes to its own folder.
  TempDir elsewhere;
  const auto startAnother = [&] {
    return std::make_unique<ServiceProcess>(
        PITWARDEN_SERVICE_BINARY, elsewhere.path(), std::map<std::string, std::string>{},
        std::vector<std::string>{"--dir", first.dir.path().string()});
  };
  auto second = startAnother();
  EXPECT_EQ(second->waitForExit(10s), 75);
  EXPECT_EQ(second->errorOutput(),
            "pitwarden-service: Another Pitwarden service runs in this folder: " +
                (first.dir.path() / "pitwarden.lock").string() + " is held by process " +
                std::to_string(first.process->pid()) + "\n");
  EXPECT_EQ(lfs.sessionsAccepted(), 1) << "the second service opened a session";
  EXPECT_FALSE(first.process->hasEnded());

  // Killed, the first leaves its lock file behind, which holds nothing.
  const pid_t gone = first.process->pid();
  first.process->kill();
  auto third = startAnother();
  EXPECT_TRUE(third->waitForOutput("connection initialized.", 10s))
      << third->output() << third->errorOutput();
  EXPECT_NE(first.dir.read("pitwarden.lock"), std::to_string(gone) + "\n");
}

// Whether the service shows SIGHUP blocked or caught: its own code has it in hand (before that,
// while the system loads the program, a SIGHUP ends any program).
bool hangUpInHand(pid_t pid) {
  const auto process = std::filesystem::path("/proc") / std::to_string(pid);
  std::error_code error;
  if (std::filesystem::read_symlink(process / "exe", error) !=
      std::filesystem::canonical(PITWARDEN_SERVICE_BINARY)) {
    return false;  // still the test's, before its exec
  }
  std::ifstream status(process / "status");
  const std::uint64_t hangUp = 1u << (SIGHUP - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigCgt:")) {
      if ((std::stoull(line.substr(7), nullptr, 16) & hangUp) != 0) {
        return true;
      }
    }
  }
  return false;
}

// systemctl reload may send SIGHUP right after the service has started. From the moment the
// service's own code runs, through the reading of its files and its start, a SIGHUP never ends
// it: it is a reload, taken once the files are loaded. Each start gets its SIGHUP a little later.
TEST(ServiceLifecycleTest, ASighupAtAnyMomentOfTheStartIsAReloadNeverAnEnd) {
  TempDir dir;
  dir.write("adminRights.cfg", "prefix=$\n");
  dir.write("hosts.txt", "");
  dir.write("commands.txt", COMMANDS);
  dir.write("admins.txt", ADMINS);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int STARTS = 25;  // a sanitizer's start takes several times as long
#else
  // Within the test's bound on a loaded machine, where a start, reload and stop take up to a
  // second: the signal's moments still spread over the first 10 ms.
  constexpr int STARTS = 80;
#endif
  for (int i = 0; i < STARTS; ++i) {
    ServiceProcess service(PITWARDEN_SERVICE_BINARY, dir.path());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!hangUpInHand(service.pid()) && !service.hasEnded() &&
           std::chrono::steady_clock::now() < deadline) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(10000 * i / STARTS));  // up to 10 ms on
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForOutput("Reloading the files", 10s))
        << "start " << i << ": " << service.output() << service.errorOutput();
    EXPECT_LT(service.output().find("started in"), service.output().find("Reloading the files"));
    service.signal(SIGTERM);
    ASSERT_EQ(service.waitForExit(10s), 0) << "start " << i << ": " << service.output();
  }
}

// A hosts.txt that lists a host twice: one session, and the line told.
TEST(ServiceLifecycleTest, AHostListedTwiceHasOneSession) {
  SimulatedHost lfs(lfsHost());
  Service service({&lfs, &lfs});
  ASSERT_TRUE(service.process->waitForOutput("Status: 1 of 1 host in session", 10s))
      << service.process->output();
  EXPECT_NE(service.process->output().find(
                "WARN  it.corvane.LFS.Pitwarden.Pitwarden - hosts.txt line 2 not loaded: line 1 "
                "lists the host 127.0.0.1:" +
                std::to_string(lfs.port()) + " already\n"),
            std::string::npos)
      << service.process->output();
  std::this_thread::sleep_for(1s);  // several supervision passes
  EXPECT_EQ(lfs.sessionsAccepted(), 1);
}

// The simulated host as a process of its own: stopped (SIGSTOP), it keeps its connection but
// sends nothing, as a host that hangs or whose machine is gone. Its keep-alives come every
// 200 ms and the service waits for 1.5 s of silence: it is seen down, and its session opened
// again once it goes on (SIGCONT), without waiting for a supervision pass (a minute apart).
TEST(ServiceLifecycleTest, AStoppedHostIsSeenDownAndInSessionAgainOnceItGoesOn) {
  TempDir simDir;
  ServiceProcess sim(PITWARDEN_LFS_SIM, simDir.path(), {},
                     {"--password", "pw", "--keep-alive", "200", "--connection", "1:alice:Alice",
                      "--port-file", (simDir / "port").string()});
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(simDir / "port") && simDir.read("port").ends_with("\n");
  })) << sim.errorOutput();
  const auto port = static_cast<std::uint16_t>(std::stoi(simDir.read("port")));
  const std::string name = "[127.0.0.1:" + std::to_string(port) + "]";
  Service service(std::vector<std::uint16_t>{port}, "60000", {},
                  {{"PITWARDEN_SILENCE_TIMEOUT_MS", "1500"}});
  ASSERT_TRUE(service.process->waitForOutput(name + " connection initialized.", 10s))
      << service.process->output();
  std::this_thread::sleep_for(2s);  // its keep-alives keep it in session
  EXPECT_EQ(service.process->output().find("InSim session ended"), std::string::npos)
      << service.process->output();

  sim.signal(SIGSTOP);
  EXPECT_TRUE(service.process->waitForOutput(
      "WARN  it.corvane.LFS.Pitwarden.InSim.SimpleClient - " + name +
          " InSim session ended: Nothing received from 127.0.0.1:" + std::to_string(port) +
          " for 1500 ms",
      10s))
      << service.process->output();
  EXPECT_TRUE(service.process->waitForOutput("Status: 0 of 1 host in session; down: ", 5s));
  sim.signal(SIGCONT);
  EXPECT_TRUE(eventually(
      [&] {
        const auto output = service.process->output();
        const auto first = output.find(name + " connection initialized.");
        return output.find(name + " connection initialized.", first + 1) != std::string::npos;
      },
      15s))
      << service.process->output();
  EXPECT_TRUE(service.process->waitForOutput("Status: 1 of 1 host in session\n", 5s));
}

// A host restarted: the service sees its session end and has it back within seconds, not at
// the next supervision pass (a minute apart).
TEST(ServiceLifecycleTest, ARestartedHostIsInSessionAgainWithinSeconds) {
  auto lfs = std::make_unique<SimulatedHost>(lfsHost());
  const std::uint16_t port = lfs->port();
  Service service(std::vector<std::uint16_t>{port}, "60000", {}, {});
  ASSERT_TRUE(lfs->waitForTiny(lfssim::TINY_NCN, 10s)) << service.process->output();

  lfs.reset();
  ASSERT_TRUE(service.process->waitForOutput("InSim session ended", 5s));
  std::this_thread::sleep_for(2s);  // a host takes a while to start again
  auto options = lfsHost();
  options.port = port;
  lfs = std::make_unique<SimulatedHost>(options);
  EXPECT_TRUE(lfs->waitForTiny(lfssim::TINY_NCN, 10s)) << service.process->output();
  lfs->say(ALICE, "$kick Bob");
  EXPECT_TRUE(lfs->waitForCount(lfssim::ISP_MST, 1));
}

// Run by systemd as a notify service: ready once its hosts have been tried, with the status
// that systemctl status shows, the watchdog's keep-alive from the loop, and the stop.
TEST(ServiceLifecycleTest, UnderSystemdItTellsReadinessStatusWatchdogAndStop) {
  SimulatedHost lfs(lfsHost());
  NotifySocket systemd;
  Service service({&lfs}, "300", {},
                  {{"NOTIFY_SOCKET", systemd.address()}, {"WATCHDOG_USEC", "400000"}});
  EXPECT_TRUE(systemd.waitFor("READY=1\nSTATUS=1 of 1 host in session"))
      << testing::PrintToString(systemd.texts()) << service.process->output();
  EXPECT_TRUE(systemd.waitFor("WATCHDOG=1"));

  service.process->signal(SIGTERM);
  EXPECT_EQ(service.process->waitForExit(10s), 0);
  EXPECT_TRUE(systemd.waitFor("STOPPING=1"));
  EXPECT_NE(service.process->output().find(
                "INFO  it.corvane.LFS.Pitwarden.Pitwarden - Status: 1 of 1 host in session\n"),
            std::string::npos)
      << service.process->output();
}

// With no descriptor left, a host that comes back cannot be opened: that attempt fails like
// an unreachable host's, and nothing else is touched.
TEST(ServiceLifecycleTest, ADescriptorLimitFailsOnlyTheSessionsThatCannotOpen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own checks need descriptors: with none left they fail "
                  "and end the program";
#endif
  SimulatedHost up(lfsHost());
  // Three hosts that are down at start-up: their ports are free.
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    SimulatedHost gone(lfsHost());
    ports.push_back(gone.port());
  }
  std::vector<std::unique_ptr<SimulatedHost>> back;
  Service service({&up}, "300", ports);
  ASSERT_TRUE(up.waitForTiny(lfssim::TINY_NCN, 10s));
  ASSERT_TRUE(service.process->waitForOutput("Can't connect to LFS server!", 10s));

  // One descriptor more than the service holds now: room for one more session only. (The
  // fewest seen: an attempt to a host that is down holds one for a moment.)
  std::size_t held = service.openDescriptors();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(20ms);
    held = std::min(held, service.openDescriptors());
  }
  const rlimit limit{held + 1, held + 1};
  ASSERT_EQ(::prlimit(service.process->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  for (const auto port : ports) {
    auto options = lfsHost();
    options.port = port;
    back.push_back(std::make_unique<SimulatedHost>(options));
  }
  std::this_thread::sleep_for(2s);  // several supervision passes

  const auto sessions =
      std::count_if(back.begin(), back.end(), [](const auto& lfs) { return lfs->sessionOpen(); });
  EXPECT_EQ(sessions, 1);
  EXPECT_NE(service.process->output().find("Too many open files"), std::string::npos)
      << service.process->output();
  // The service runs on, and the session that was open serves its users.
  EXPECT_FALSE(service.process->hasEnded())
      << service.process->output() << service.process->errorOutput();
  up.say(ALICE, "$kick Bob");
  EXPECT_TRUE(up.waitForCount(lfssim::ISP_MST, 1));
  EXPECT_EQ(up.sessionsAccepted(), 1);
}

// Ports where nothing listens: each was free a moment ago (bound all at once, so no two alike).
std::vector<std::uint16_t> freePorts(std::size_t count) {
  std::vector<int> sockets;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    sockets.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (sockets.back() < 0 || ::bind(sockets.back(), generic, length) != 0 ||
        ::getsockname(sockets.back(), generic, &length) != 0) {
      throw std::runtime_error("no free port on 127.0.0.1");
    }
    ports.push_back(ntohs(address.sin_port));
  }
  for (const int socket : sockets) {
    ::close(socket);
  }
  return ports;
}

// A limit of 48 open files that the service may raise to 64: room for 32 host sessions, and
// 200 hosts that are down listed before the one that is up. Opened all at once, their attempts
// would take every descriptor before the last host's turn, at start-up and at every pass.
TEST(ServiceLifecycleTest, HostsThatAreDownLeaveAHostListedAfterThemItsSessionWithinOnePass) {
  if (std::string(PITWARDEN_PRLIMIT).empty()) {
    GTEST_SKIP() << "prlimit (util-linux) is not installed";
  }
  auto ports = freePorts(200);
  auto up = std::make_unique<SimulatedHost>(lfsHost());
  const std::uint16_t upPort = up->port();
  const std::string upName = "[127.0.0.1:" + std::to_string(upPort) + "]";
  ports.push_back(upPort);
  Service service(ports, "1500", {PITWARDEN_PRLIMIT, "--nofile=48:64", "--"});

  EXPECT_TRUE(service.process->waitForOutput(
      "Open files limit 64 (raised from 48): room for 32 host sessions", 10s))
      << service.process->output() << service.process->errorOutput();
  ASSERT_TRUE(up->waitForTiny(lfssim::TINY_NCN, 10s)) << service.process->output();
  // Within one pass: the host listed first was not tried again before the last one's turn.
  ASSERT_TRUE(service.process->waitForOutput(upName + " connection initialized.", 5s));
  const std::string firstRefused =
      "[127.0.0.1:" + std::to_string(ports.front()) + "] Can't connect to LFS server!";
  auto output = service.process->output();
  const auto opened = output.find(upName + " connection initialized.");
  const auto retried = output.find(firstRefused, output.find(firstRefused) + 1);
  EXPECT_TRUE(retried == std::string::npos || retried > opened)
      << "the host listed last waited for a pass:\n"
      << output.substr(0, opened);

  // The host restarts: the pass after it comes back tries the 200 hosts before it again.
  up.reset();
  ASSERT_TRUE(service.process->waitForOutput(upName + " Can't connect to LFS server!", 10s));
  auto options = lfsHost();
  options.port = upPort;
  up = std::make_unique<SimulatedHost>(options);
  EXPECT_TRUE(up->waitForTiny(lfssim::TINY_NCN, 10s)) << service.process->output();

  output = service.process->output();
  EXPECT_EQ(output.find("Too many open files"), std::string::npos) << output;
  EXPECT_EQ(output.find("cannot get a session"), std::string::npos) << output;
  EXPECT_FALSE(service.process->hasEnded()) << output << service.process->errorOutput();
  up->say(ALICE, "$kick Bob");
  EXPECT_TRUE(up->waitForCount(lfssim::ISP_MST, 1)) << service.process->output();
}

}  // namespace
