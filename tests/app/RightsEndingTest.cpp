#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include "LogCapture.h"
#include "RunningService.h"
#include "SimulatedHost.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;
using Clock = RightsStore::Clock;

constexpr std::uint8_t BOB = 1;

std::size_t commandsIn(const std::vector<lfssim::Packet>& packets) {
  return static_cast<std::size_t>(std::count_if(
      packets.begin(), packets.end(), [](const auto& p) { return p.type() == lfssim::ISP_MST; }));
}

// A right that ends while the service runs is refused from that moment, without a reload, and
// its end is told once. The service's clock is set to reach the end of today soon.
TEST(RightsEndingTest, ARightThatEndsWhileTheServiceRunsIsRefusedFromThenOnAndTold) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  const auto midnight = Clock::from_time_t(std::mktime(&local));
  const auto offset = midnight - 2s - Clock::now();

  LogCapture log;
  SimulatedHost lfs(testhosts::options({{BOB, "bob", "Bob", false}}));
  ServiceSettings settings;
  settings.clock = [offset] { return Clock::now() + offset; };
  RunningService service({.hosts = testhosts::line(lfs.port()),
                          .commands = "kick;/kick\n",
                          .admins = "bob;kick~" + std::string(today) + "\n",
                          .config = "prefix=$\n"},
                         std::move(settings));
  ASSERT_TRUE(lfs.waitForTiny(lfssim::TINY_NCN));
  // Bob's connection is in the table once the service has answered what came after it.
  ASSERT_TRUE(testhosts::keepAliveAnswered(lfs));

  lfs.say(BOB, "$kick carol");
  ASSERT_TRUE(lfs.waitUntil([](const auto& packets) { return commandsIn(packets) == 1; }, 10s));

  const std::string told =
      "bob's kick~" + std::string(today) + " ended with " + today + " (on all hosts)";
  ASSERT_TRUE(log.waitFor(told, 20000));
  lfs.say(BOB, "$kick carol");
  // The refusal is silent; a keep-alive answered after it shows the service handled it.
  lfs.keepAlive();
  ASSERT_TRUE(lfs.waitUntil(
      [](const auto& packets) {
        return std::count_if(packets.begin(), packets.end(), [](const auto& p) {
                 return p.type() == lfssim::ISP_TINY && p.at(3) == 0;
               }) > 0;
      },
      10s));
  EXPECT_EQ(commandsIn(lfs.received()), 1u);
  EXPECT_EQ(log.count(told), 1u);
  EXPECT_EQ(service.dir.read("admins.txt"), "bob;kick~" + std::string(today) + "\n");
}

}  // namespace
