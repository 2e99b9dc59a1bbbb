#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Host.h"
#include "LogCapture.h"
#include "LoopThread.h"
#include "SimulatedHost.h"
#include "Supervision.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

SimulatedHost::Options lfsHost(std::uint16_t port = 0) {
  SimulatedHost::Options options;
  options.password = "pw";
  options.port = port;
  options.connections = {{1, "alice", "Alice", true}};
  return options;
}

// Hosts of the service on a loop of the test's own, with the supervision over them.
class Service {
 public:
  ~Service() {
    loop.stop();  // before the hosts and the supervision go
  }

  Host& add(const SimulatedHost& lfs, SessionTimeouts timeouts = {}) {
    hosts_.push_back(
        std::make_unique<Host>(loop.strand(), "127.0.0.1", lfs.port(), "pw", '$', timeouts));
    return *hosts_.back();
  }

  void supervise(std::chrono::milliseconds interval) {
    std::vector<Host*> hosts;
    for (const auto& host : hosts_) {
      hosts.push_back(host.get());
    }
    supervision_ = std::make_unique<Supervision>(loop.context().get_executor(), hosts, interval);
    loop.call(loop.context().get_executor(), [this] { supervision_->start(); });
  }

  template <class Work>
  auto on(Host& host, Work work) -> decltype(work()) {
    return loop.call(host.getExecutor(), std::move(work));
  }

  LoopThread loop;

 private:
  std::vector<std::unique_ptr<Host>> hosts_;
  std::unique_ptr<Supervision> supervision_;
};

// A host that takes the connection but never answers the InSim init holds its own attempt
// for the handshake time-out (10 s) and nobody else's.
TEST(SupervisionTest, SilentHostsDelayNoOtherHostAtStartUpOrAtASupervisionPass) {
  std::vector<std::unique_ptr<SimulatedHost>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<SimulatedHost>(lfsHost()));
    silent.back()->setSilent(true);
  }
  auto healthy = std::make_unique<SimulatedHost>(lfsHost());
  const std::uint16_t healthyPort = healthy->port();

  Service service;
  for (const auto& lfs : silent) {
    service.add(*lfs);
  }
  Host& host = service.add(*healthy);
  EXPECT_TRUE(healthy->waitForTiny(lfssim::TINY_NCN, 5s))
      << "the healthy host waited for the silent ones";
  for (const auto& lfs : silent) {
    // Each silent host was contacted too (the simulator may not have accepted it yet).
    EXPECT_TRUE(lfs->waitForSession(true, 5s));
    EXPECT_EQ(lfs->sessionsAccepted(), 1);
  }

  // The healthy host restarts while the silent ones still hold their attempts open.
  service.supervise(300ms);
  healthy.reset();
  healthy = std::make_unique<SimulatedHost>(lfsHost(healthyPort));
  EXPECT_TRUE(healthy->waitForTiny(lfssim::TINY_NCN, 5s))
      << "the supervision pass waited for the silent hosts";
  EXPECT_TRUE(service.on(host, [&] { return host.isInitialized(); }));
}

TEST(SupervisionTest, AHostThatStopsReadingLosesOnlyItsOwnSession) {
  LogCapture log;
  auto stuckOptions = lfsHost();
  stuckOptions.smallSocketBuffers = true;
  SimulatedHost stuck(stuckOptions);
  auto healthy = std::make_unique<SimulatedHost>(lfsHost());
  const std::uint16_t healthyPort = healthy->port();

  Service service;
  // What a host leaves unread may wait for 500 ms at most.
  Host& stuckHost = service.add(stuck, {.connect = 10s, .handshake = 500ms});
  Host& healthyHost = service.add(*healthy);
  ASSERT_TRUE(stuck.waitForTiny(lfssim::TINY_NCN, 5s));
  ASSERT_TRUE(healthy->waitForTiny(lfssim::TINY_NCN, 5s));
  service.supervise(1s);

  // The stuck host reads nothing more while its admin opens the window again and again: far
  // more than the sockets hold comes back to it.
  stuck.setReading(false);
  std::thread flood([&] {
    try {
      stuck.sayRepeatedly(1, "$adminGUI", 100000);
    } catch (const std::exception&) {
      // The service ended the session while the flood was being written.
    }
  });
  healthy.reset();
  healthy = std::make_unique<SimulatedHost>(lfsHost(healthyPort));
  EXPECT_TRUE(healthy->waitForTiny(lfssim::TINY_NCN, 5s))
      << "the healthy host was not back within the period";

  // Its session ends like a broken stream, and only its own.
  const std::string stuckEnded = stuckHost.toString() + " InSim session ended: The host at ";
  // The host's own buffers fill first (a sanitizer build needs many seconds for that).
  EXPECT_TRUE(log.waitFor(stuckEnded, 60000));
  const auto lines = log.messages("it.corvane.LFS.Pitwarden.InSim.SimpleClient");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with(stuckEnded) && line.find("does not read") != std::string::npos;
  }));
  flood.join();
  EXPECT_TRUE(service.on(healthyHost, [&] { return healthyHost.isSessionOpen(); }));
  EXPECT_EQ(log.count(healthyHost.toString() + " InSim session ended:"), 1u) << "the restart alone";
}

}  // namespace
