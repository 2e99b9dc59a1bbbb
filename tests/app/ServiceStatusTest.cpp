/*
 * Checks the one-line summary of host sessions, first as text built from given session states and
 * a given time, then as a running service sends it to a notify socket and writes it to its log.
 * The service tests run against simulated hosts or closed ports and wait for a message on the
 * socket before they look at what was collected. The log capture and the socket are made before
 * the service, so that they see its first messages and are still there when it ends.
 */
#include "ServiceStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <regex>

#include "LogCapture.h"
#include "NotifySocket.h"
#include "RunningService.h"
#include "SimulatedHost.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;
using Clock = std::chrono::system_clock;

// With the default port 0 the host gets a port that port() tells afterwards. Giving a port brings
// a host up at an address the service has already been told.
SimulatedHost::Options lfsHost(std::uint16_t port = 0) {
  return testhosts::options({{1, "alice", "Alice", true}}, port);
}

// A loopback port where nothing listens (until a simulated host is made on it).
std::uint16_t closedPort() {
  // The temporary host is gone at the end of this statement, after its port has been read, so the
  // port is closed again when the caller gets it.
  return SimulatedHost(lfsHost()).port();
}

// Today (or `daysAgo` days before) at this local time.
Clock::time_point localTime(int hour, int minute, int second, int daysAgo = 0) {
  const std::time_t now = Clock::to_time_t(Clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // mktime brings fields that are out of range back into it: on 1 March one day ago gives day 0,
  // which becomes the last day of February.
  local.tm_mday -= daysAgo;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime find out whether daylight saving time holds at the new date and
  // hour, which can differ from what holds now.
  local.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&local));
}

// Keeps the logger's INFO messages that begin with "Status: " and cuts off those eight characters,
// in the order logged, so that the result can be compared with the statuses the notify socket
// received.
std::vector<std::string> statusLogLines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& message :
       log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::INFO_LOG_LEVEL)) {
    if (message.starts_with("Status: ")) {
      lines.push_back(message.substr(8));
    }
  }
  return lines;
}

TEST(ServiceStatusTest, TellsHowManyHostsAreInSessionAndTheFirstOneDown) {
  const auto now = localTime(13, 0, 0);
  const auto tried = [](bool open, std::optional<Clock::time_point> since, std::string failure) {
    SessionState state;
    state.tried = true;
    state.open = open;
    state.downSince = since;
    state.failure = std::move(failure);
    return state;
  };
  const auto down = [&tried](Clock::time_point since, std::string failure) {
    return tried(false, since, std::move(failure));
  };
  // Tried and not open, but with neither a time nor a failure text: the line then names the host
  // alone.
  const SessionState downUntold = tried(false, std::nullopt, "");
  const SessionState up = tried(true, std::nullopt, "");
  // A state left at its defaults counts as connecting, not as down.
  const SessionState connecting{};
  // The failure text repeats the address the line already gives, so just its last part,
  // "Connection refused", is expected between the brackets.
  const auto refused =
      down(localTime(12, 3, 10), "Cannot connect to 10.0.0.7:29999: Connection refused");
  const struct {
    std::vector<ServiceStatus::HostEntry> hosts;
    std::string line;
  } cases[] = {
      {{}, "0 of 0 hosts in session"},
      {{{"a:1", up}}, "1 of 1 host in session"},
      {{{"a:1", up}, {"b:2", up}, {"10.0.0.7:29999", refused}, {"d:4", up}},
       "3 of 4 hosts in session; down: 10.0.0.7:29999 since 12:03:10 (Connection refused)"},
      {{{"10.0.0.7:29999", refused},
        {"b:2", down(localTime(9, 0, 0), "Connection closed by b:2")},
        {"c:3", down(localTime(9, 0, 0), "InSim handshake failed: x")}},
       "0 of 3 hosts in session; down: 10.0.0.7:29999 since 12:03:10 (Connection refused) and 2 "
       "more"},
      {{{"a:1", connecting}, {"b:2", up}, {"c:3", connecting}},
       "1 of 3 hosts in session; 2 connecting"},
      {{{"b:2", down(localTime(23, 59, 58, 1), "Connection closed by b:2\nmore detail")},
        {"a:1", connecting}},
       "0 of 2 hosts in session; down: b:2 since " +
           [] {
             // A host down since an earlier day is told with the date before the time, which has
             // to be computed as it changes with the day the test runs. The second line of the
             // failure text is left out of the status.
             char date[16];
             const std::time_t yesterday = Clock::to_time_t(localTime(12, 0, 0, 1));
             std::tm local{};
             localtime_r(&yesterday, &local);
             std::strftime(date, sizeof date, "%Y-%m-%d", &local);
             return std::string(date);
           }() +
           " 23:59:58 (Connection closed by b:2); 1 connecting"},
      {{{"a:1", downUntold}}, "0 of 1 host in session; down: a:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceStatus::describe(c.hosts, now), c.line);
  }
}

// systemd's view of the service: not ready until every host has been tried, then the status
// as hosts come and go, the watchdog's keep-alive at its interval, and the stop. The log tells
// the same status lines, each once.
TEST(ServiceStatusTest, SystemdHearsReadinessTheStatusAsHostsComeAndGoAndTheWatchdog) {
  LogCapture log;
  NotifySocket systemd;
  // The service is told of this port while nothing listens there, so its first attempt is refused;
  // a host is made on the same port further down.
  const std::uint16_t laterPort = closedPort();
  auto healthy = std::make_unique<SimulatedHost>(lfsHost());
  const std::string healthyAddress = "127.0.0.1:" + std::to_string(healthy->port());
  ServiceSettings settings;
  settings.supervisionInterval = 300ms;
  settings.notifySocket = systemd.address();
  settings.watchdogInterval = 100ms;
  settings.statusDelay = 100ms;
  RunningService service({.hosts = testhosts::line(laterPort) + testhosts::line(healthy->port()),
                          .commands = "",
                          .admins = "",
                          .config = ""},
                         settings);

  // The second argument accepts a message with more text after this one, since the status that
  // follows holds a port and a time.
  ASSERT_TRUE(systemd.waitFor("READY=1\n", true));
  const auto texts = systemd.texts();
  const auto ready = std::find_if(texts.begin(), texts.end(),
                                  [](const std::string& t) { return t.starts_with("READY=1\n"); });
  // regex_match must fit the whole message, so nothing may follow the status. The time is checked
  // by its form alone.
  EXPECT_TRUE(std::regex_match(
      *ready, std::regex("READY=1\nSTATUS=1 of 2 hosts in session; down: 127\\.0\\.0"
                         "\\.1:" +
                         std::to_string(laterPort) +
                         " since [0-9]{2}:[0-9]{2}:[0-9]{2} \\(Connection "
                         "refused\\)")))
      << *ready;

  // The host comes up, and is found at the next supervision pass.
  auto later = std::make_unique<SimulatedHost>(lfsHost(laterPort));
  ASSERT_TRUE(systemd.waitFor("STATUS=2 of 2 hosts in session"))
      << testing::PrintToString(systemd.texts());

  // The other one goes away for good.
  healthy.reset();
  ASSERT_TRUE(
      systemd.waitFor("STATUS=1 of 2 hosts in session; down: " + healthyAddress + " since ", true))
      << testing::PrintToString(systemd.texts());
  // Taken before the reload, because the READY=1 that ends the reload has to repeat the last of
  // these statuses word for word.
  const auto statuses = systemd.statuses();
  EXPECT_TRUE(std::regex_match(
      statuses.back(), std::regex("1 of 2 hosts in session; down: 127\\.0\\.0\\.1:[0-9]+ since "
                                  "[0-9:]{8} \\(.+\\)")))
      << statuses.back();

  // A reload of the operator's files, around which systemd waits.
  service.on([&] {
    // Both calls are made in one piece of the loop's work, so no keep-alive comes between their
    // messages. The check further down, that READY=1 directly follows RELOADING=1, rests on that.
    service.service().getStatus().reloading();
    service.service().getStatus().reloaded();
  });
  ASSERT_TRUE(systemd.waitFor("READY=1\nSTATUS=" + statuses.back()));
  service.stop();
  ASSERT_TRUE(systemd.waitFor("STOPPING=1"));

  // Read after STOPPING=1 has arrived, so that the messages of the whole run are here, each with
  // the time it was received.
  const auto all = systemd.messages();
  std::vector<std::string> told;
  std::size_t readies = 0;
  std::optional<std::chrono::steady_clock::time_point> firstBeat, lastBeat;
  std::size_t beatCount = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& text = all[i].text;
    if (text == "WATCHDOG=1") {
      // value_or keeps the first time once it is set, while lastBeat moves on with each
      // keep-alive.
      firstBeat = firstBeat.value_or(all[i].received);
      lastBeat = all[i].received;
      ++beatCount;
    }
    readies += text.starts_with("READY=1\n") ? 1 : 0;
    if (text.starts_with("RELOADING=1\nMONOTONIC_USEC=")) {
      EXPECT_EQ(all.at(i + 1).text, "READY=1\nSTATUS=" + statuses.back());
    }
  }
  EXPECT_EQ(readies, 2u) << "at start-up, and after the reload";
  // The keep-alive comes from the loop at its interval, not faster.
  ASSERT_GE(beatCount, 5u);
  // n keep-alives have n - 1 gaps between them, and half the interval of 100 ms is asked for each
  // on average. With 11 of them the span must be at least 500 ms, where about one second is
  // expected.
  EXPECT_GE(*lastBeat - *firstBeat, (beatCount - 1) * 50ms);

  // The log tells each status once, as systemd heard it (the reload's READY=1 repeats it).
  auto heard = systemd.statuses();
  // The repeated status is the last entry, because no host comes or goes after the reload.
  heard.pop_back();
  EXPECT_EQ(statusLogLines(log), heard);
}

// Thousands of hosts answering at start-up, or a flapping one, do not make a line each.
TEST(ServiceStatusTest, ChangesThatComeTogetherAreToldTogether) {
  LogCapture log;
  NotifySocket systemd;
  // One port serves for the whole list, as the hosts differ in their address.
  const std::uint16_t port = closedPort();
  std::string hosts;
  for (int i = 1; i <= 200; ++i) {
    // 200 hosts (a host listed twice is one): the machine's own addresses, none listening.
    hosts += "127.0.0." + std::to_string(i) + ";" + std::to_string(port) + ";pw\n";
  }
  ServiceSettings settings;
  settings.notifySocket = systemd.address();
  RunningService service({.hosts = hosts, .commands = "", .admins = "", .config = ""}, settings);
  const std::string allDown =
      "0 of 200 hosts in session; down: 127.0.0.1:" + std::to_string(port) + " since ";
  ASSERT_TRUE(systemd.waitFor("READY=1\nSTATUS=" + allDown, true));
  EXPECT_TRUE(systemd.statuses().back().ends_with(" (Connection refused) and 199 more"));
  const auto lines = statusLogLines(log);
  // A line for each host that fails would make about 200. The bound leaves room for a few grouped
  // lines, since how the failures fall together depends on timing.
  EXPECT_LE(lines.size(), 5u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines.back().starts_with(allDown));
}

}  // namespace
