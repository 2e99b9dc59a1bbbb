/*
 * Checks the messages sent to systemd's notify socket, what happens when that socket cannot be
 * used, and the watchdog interval read from the environment. The notifier is run against a socket
 * the test owns, or against an address that fails, and is then judged by the messages received or
 * by its error lines in the log.
 */
#include "SystemdNotifier.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>

#include "LogCapture.h"
#include "NotifySocket.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

const char* const NOTIFIER_LOGGER = "it.corvane.LFS.Pitwarden.SystemdNotifier";

// Uses the clock and the unit of MONOTONIC_USEC, so that the two can be compared directly.
unsigned long long monotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
         static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
}

TEST(SystemdNotifierTest, SendsEachMessageToAPathOrAnAbstractSocket) {
  for (const bool abstract : {false, true}) {
    NotifySocket socket(abstract);
    SystemdNotifier notifier(socket.address());
    ASSERT_TRUE(notifier.isEnabled());
    notifier.ready("1 of 1 host in session");
    // Lines separate the fields of a notify message, so a line break inside the status has to
    // become a blank, or the rest would be read as a field of its own.
    notifier.status("2 of 2 hosts\nin session");
    notifier.watchdog();
    const auto before = monotonicMicroseconds();
    notifier.reloading();
    const auto after = monotonicMicroseconds();
    notifier.stopping();

    // STOPPING=1 is sent last and a Unix socket keeps the order, so the four messages before it
    // have arrived as well.
    ASSERT_TRUE(socket.waitFor("STOPPING=1")) << socket.address();
    const auto texts = socket.texts();
    ASSERT_EQ(texts.size(), 5u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "READY=1\nSTATUS=1 of 1 host in session");
    EXPECT_EQ(texts[1], "STATUS=2 of 2 hosts in session");
    EXPECT_EQ(texts[2], "WATCHDOG=1");
    std::smatch reload;
    ASSERT_TRUE(
        std::regex_match(texts[3], reload, std::regex("RELOADING=1\nMONOTONIC_USEC=([0-9]+)")))
        << texts[3];
    const auto sentAt = std::stoull(reload[1]);
    EXPECT_TRUE(before <= sentAt && sentAt <= after) << sentAt;
  }
}

TEST(SystemdNotifierTest, WithoutAUsableSocketNothingIsSent) {
  LogCapture log;
  for (const char* socket : {"", "vsock:2:1234", "relative/path"}) {
    SystemdNotifier notifier(socket);
    EXPECT_FALSE(notifier.isEnabled()) << socket;
    notifier.ready("status");
    notifier.watchdog();
  }
  // Only the two that are no socket at all are told, once each.
  EXPECT_EQ(log.messages(NOTIFIER_LOGGER, log4cplus::ERROR_LOG_LEVEL).size(), 2u);
}

// The loop must never wait for systemd: a socket gone, or one nobody reads, costs one log line,
// and every message after it is dropped at once.
TEST(SystemdNotifierTest, AMissingOrFullSocketCostsOneLogLineAndNeverBlocks) {
  TempDir dir;
  // Nobody reads this socket, so its queue fills up while the loop below sends.
  NotifySocket full(false, false);
  const struct {
    std::string socket;
    const char* why;
  } cases[] = {{(dir / "gone").string(), "No such file or directory"},
               {full.address(), "Resource temporarily unavailable"}};
  for (const auto& c : cases) {
    LogCapture log;
    SystemdNotifier notifier(c.socket);
    // The missing socket fails at the first message, the unread one once its queue is full. The
    // thousands of calls after that must neither wait nor log again.
    for (int i = 0; i < 5000; ++i) {
      notifier.watchdog();
    }
    const auto errors = log.messages(NOTIFIER_LOGGER, log4cplus::ERROR_LOG_LEVEL);
    ASSERT_EQ(errors.size(), 1u) << c.socket;
    EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.socket), std::string::npos) << errors[0];
  }
}

// 30000000 microseconds are 30 s, which gives 15 s. An interval of zero means no keep-alives: for
// another process's id, an id that is no number, or a time that is empty, zero, negative or has a
// unit.
TEST(SystemdNotifierTest, TheWatchdogIntervalIsHalfOfWatchdogUsecAndOnlyForThisProcess) {
  const std::string self = std::to_string(::getpid());
  const struct {
    const char* usec;
    std::optional<std::string> pid;
    std::chrono::microseconds interval;
  } cases[] = {
      {"30000000", std::nullopt, 15s}, {"30000000", self, 15s},   {"30000000", "1", 0us},
      {"30000000", "x", 0us},          {"", std::nullopt, 0us},   {"0", std::nullopt, 0us},
      {"-5", std::nullopt, 0us},       {"5s", std::nullopt, 0us},
  };
  for (const auto& c : cases) {
    ::setenv("WATCHDOG_USEC", c.usec, 1);
    // The environment carries over from case to case, so a case without an id has to remove the
    // one set before it.
    if (c.pid) {
      ::setenv("WATCHDOG_PID", c.pid->c_str(), 1);
    } else {
      ::unsetenv("WATCHDOG_PID");
    }
    EXPECT_EQ(SystemdNotifier::watchdogIntervalFromEnvironment(), c.interval)
        << c.usec << " " << c.pid.value_or("(unset)");
  }
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
  EXPECT_EQ(SystemdNotifier::watchdogIntervalFromEnvironment(), 0us);
}

}  // namespace
