#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "Button.h"
#include "Eventually.h"
#include "Host.h"
#include "LogCapture.h"
#include "RunningService.h"
#include "SimulatedHost.h"
#include "SlowWriter.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

constexpr std::uint8_t ALICE = 1;  // logged in as host administrator
constexpr std::uint8_t BOB = 2;

SimulatedHost::Options lfsHost(const std::string& password) {
  return testhosts::options({{ALICE, "alice", "Alice", true}, {BOB, "bob", "Bob", false}}, 0,
                            password);
}

std::string hostLine(const SimulatedHost& lfs, const std::string& password) {
  return testhosts::line(lfs.port(), password);
}

// The InSim inits a host has received, as their prefixes.
std::string initPrefixes(const SimulatedHost& lfs) {
  std::string prefixes;
  for (const auto& packet : lfs.received(lfssim::ISP_ISI)) {
    prefixes += static_cast<char>(packet.at(9));
  }
  return prefixes;
}

bool receivedTinyClose(const SimulatedHost& lfs) {
  const auto tinies = lfs.received(lfssim::ISP_TINY);
  return std::any_of(tinies.begin(), tinies.end(), [](const auto& p) { return p.at(3) == 2; });
}

TEST(LiveFilesTest, HandEditsOfTheFourFilesAreTakenWhileTheServiceRuns) {
  LogCapture log;
  SimulatedHost first(lfsHost("new"));
  SimulatedHost second(lfsHost("pw"));
  SimulatedHost silent(lfsHost("pw"));
  silent.setSilent(true);
  RunningService service({.hosts = hostLine(first, "old") + hostLine(second, "pw"),
                          .commands = "kick;/kick\n",
                          .admins = "",
                          .config = "prefix=$\n"});
  ASSERT_TRUE(second.waitForTiny(lfssim::TINY_NCN));
  RightsStore& store = service.service().getRightsStore();

  // A right granted by hand works, and one taken away by hand is refused.
  service.dir.write("admins.txt", "bob;kick\n");
  ASSERT_TRUE(eventually([&] { return store.checkRights("bob", "kick"); }));
  second.say(BOB, "$kick carol");
  EXPECT_TRUE(second.waitUntil([](const auto& packets) {
    return std::any_of(packets.begin(), packets.end(),
                       [](const auto& p) { return p.type() == lfssim::ISP_MST; });
  }));
  service.dir.write("admins.txt", "bob\n");
  EXPECT_TRUE(eventually([&] { return !store.checkRights("bob", "kick"); }));

  // A changed password reopens the first host's session, which the old one could not open;
  // a new line opens a session, and the second host, unchanged, keeps its own and its log.
  ASSERT_EQ(second.sessionsAccepted(), 1);
  service.dir.write("hosts.txt",
                    hostLine(first, "new") + hostLine(second, "pw") + hostLine(silent, "pw"));
  EXPECT_TRUE(first.waitForTiny(lfssim::TINY_NCN));
  EXPECT_TRUE(eventually([&] { return silent.sessionsAccepted() == 1; }));
  EXPECT_TRUE(log.waitFor("hosts.txt reloaded: 3 hosts (1 added, 0 removed, 1 changed)"));
  EXPECT_EQ(second.sessionsAccepted(), 1);
  EXPECT_EQ(service.on([&] { return service.host(1).getLoggedCommands().size(); }), 1u);

  // Removed lines close their sessions: one in session with TINY_CLOSE, one still waiting
  // for its init to be answered. Each host goes once nothing can reach it any more.
  service.dir.write("hosts.txt", hostLine(first, "new"));
  EXPECT_TRUE(eventually([&] { return receivedTinyClose(second); }));
  EXPECT_TRUE(second.waitForSession(false));
  EXPECT_TRUE(silent.waitForSession(false));
  EXPECT_TRUE(log.waitFor("hosts.txt reloaded: 1 host (0 added, 2 removed, 0 changed)"));
  EXPECT_EQ(service.on([&] { return service.service().getHosts().size(); }), 1u);

  // A new prefix goes in a new InSim init of every session.
  first.clearReceived();
  service.dir.write("adminRights.cfg", "prefix=!\n");
  EXPECT_TRUE(eventually([&] { return initPrefixes(first) == "!"; }));
  EXPECT_TRUE(first.waitForTiny(lfssim::TINY_NCN));
  EXPECT_EQ(service.on([&] { return service.host().getPrefix(); }), '!');
}

TEST(LiveFilesTest, WithWatchingOffEditsWaitForAnExplicitReload) {
  LogCapture log;
  RunningService service({.hosts = "",
                          .commands = "kick;/kick\n",
                          .admins = "alice\n",
                          .config = "prefix=$\nwatchFiles = False\n"});
  service.dir.write("admins.txt", "alice;kick\n");
  // Several looks' worth of time: nothing looks.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(service.service().getRightsStore().checkRights("alice", "kick"));

  std::promise<void> reloaded;
  service.on([&] { service.service().reloadFiles([&] { reloaded.set_value(); }); });
  ASSERT_EQ(reloaded.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(service.service().getRightsStore().checkRights("alice", "kick"));
  EXPECT_EQ(log.count("admins.txt reloaded: 1 admin (0 added, 0 removed, 1 changed)"), 1u);
}

// The window's change was made on tables the user no longer sees: refused, told, drawn anew
// from the file as edited, which is not written over.
TEST(LiveFilesTest, AWindowEditOverAFileChangedOnDiskIsRefusedAndRedrawn) {
  SimulatedHost lfs(lfsHost("pw"));
  // Not watched: only the check before the rewrite sees the edit.
  RunningService service({.hosts = hostLine(lfs, "pw"),
                          .commands = "kick;/kick\n",
                          .admins = "alice\n",
                          .config = "prefix=$\nwatchFiles=false\n"});
  // The simulated host answers the connections' request before it reads the players' one: the
  // service knows alice before her chat arrives.
  ASSERT_TRUE(lfs.waitForTiny(lfssim::TINY_NPL));
  const auto shows = [&](const std::string& text) {
    return lfs.waitForButtons(ALICE, [&](const auto& buttons) {
      return std::any_of(buttons.begin(), buttons.end(),
                         [&](const auto& b) { return Button::from(b).text == text; });
    });
  };
  const auto clickIdOf = [&](const std::string& text) {
    for (const auto& packet : lfs.buttons(ALICE)) {
      if (Button::from(packet).text == text) {
        return Button::from(packet).clickId;
      }
    }
    ADD_FAILURE() << "no button " << text;
    return 0;
  };
  lfs.say(ALICE, "$adminGUI");
  ASSERT_TRUE(shows("Admin Rights"));  // the main menu's button
  lfs.click(ALICE, 3);
  // The panel's navigation comes after its rows: the whole panel is there.
  ASSERT_TRUE(shows("^7Back to Main"));
  const int alicesKick = clickIdOf("kick");

  const std::string edited = "alice\ndave;kick\n";
  service.dir.write("admins.txt", edited);
  lfs.click(ALICE, static_cast<std::uint8_t>(alicesKick));
  EXPECT_TRUE(lfs.waitUntil([](const auto& packets) {
    return std::any_of(packets.begin(), packets.end(), [](const auto& p) {
      return p.type() == lfssim::ISP_MTC &&
             p.text(8, 128) ==
                 "^1Authorization refused: admins.txt changed on disk and was reloaded";
    });
  }));
  EXPECT_TRUE(shows("^7dave"));
  EXPECT_TRUE(shows("^7Back to Main"));
  EXPECT_EQ(service.dir.read("admins.txt"), edited);
  EXPECT_FALSE(service.service().getRightsStore().checkRights("alice", "kick"));

  // Made again on what is shown, the change keeps dave.
  lfs.click(ALICE, static_cast<std::uint8_t>(clickIdOf("kick")));
  EXPECT_TRUE(
      eventually([&] { return service.dir.read("admins.txt") == "alice;kick\ndave;kick\n"; }));
}

// A stop that comes right after a reload removed a host ends that host's session too: the stop
// waits for the removed host's TINY_CLOSE as for every other's.
TEST(LiveFilesTest, AStopRightAfterAReloadClosesTheRemovedHostsToo) {
  SimulatedHost kept(lfsHost("pw"));
  SimulatedHost removed(lfsHost("pw"));
  RunningService service({.hosts = hostLine(kept, "pw") + hostLine(removed, "pw"),
                          .commands = "kick;/kick\n",
                          .admins = "",
                          .config = "prefix=$\nwatchFiles=false\n"});
  ASSERT_TRUE(kept.waitForTiny(lfssim::TINY_NCN));
  ASSERT_TRUE(removed.waitForTiny(lfssim::TINY_NCN));
  service.dir.write("hosts.txt", hostLine(kept, "pw"));
  std::promise<void> stopAsked;
  service.on([&] {
    service.service().reloadFiles([&] {
      service.service().stop();
      stopAsked.set_value();
    });
  });
  stopAsked.get_future().wait();
  service.stop();
  EXPECT_TRUE(eventually([&] { return receivedTinyClose(removed); }));
  EXPECT_TRUE(eventually([&] { return receivedTinyClose(kept); }));
}

// Hand saves racing the window's changes, round after round, some written in place with a pause
// halfway, some renamed into place: no hand save is ever lost to a rewrite, and no reload takes
// one half-written (the admins only ever grow in number, and every reload counts them whole).
TEST(LiveFilesTest, NoHandSaveIsLostToAWindowChangeAndNoneIsTakenHalf) {
  LogCapture log;
  SimulatedHost lfs(lfsHost("pw"));
  ServiceSettings settings;
  settings.lookInterval = 20ms;
  RunningService service({.hosts = hostLine(lfs, "pw"),
                          .commands = "kick;/kick\n",
                          .admins = "alice\n",
                          .config = "prefix=$\n"},
                         settings);
  RightsStore& store = service.service().getRightsStore();
  const auto admins = service.dir / "admins.txt";

  // The window: a toggle of alice's kick, one after another, as the worker makes them.
  std::atomic<bool> saving{true};
  std::thread window([&] {
    while (saving) {
      std::promise<void> made;
      store.runFileWork([&store, &made] {
        try {
          store.toggleAuthorization("alice", "kick");
        } catch (const std::exception&) {
          // Refused over a hand save, as the user would be told.
        }
        made.set_value();
      });
      made.get_future().wait();
    }
  });
  // Each save holds every line saved before it, as an operator's file does: none is read back
  // from the file, which may show the window's version for the instant of a swap.
  constexpr int ROUNDS = 24;
  std::string saved = "alice\n";
  for (int round = 0; round < ROUNDS; ++round) {
    saved += "hand" + std::to_string(round) + "\n";
    if (round % 2 == 0) {
      SlowWriter writer(admins);
      writer.write(saved.substr(0, saved.size() / 2));
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + round % 7));
      writer.write(saved.substr(saved.size() / 2));
    } else {
      service.dir.write("admins.new", saved);
      std::filesystem::rename(service.dir / "admins.new", admins);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 3));
  }
  saving = false;
  window.join();

  EXPECT_TRUE(
      eventually([&] { return store.isCurrent("admins.txt", service.dir.read("admins.txt")); }));
  const std::string final = service.dir.read("admins.txt");
  for (int round = 0; round < ROUNDS; ++round) {
    EXPECT_NE(final.find("hand" + std::to_string(round) + "\n"), std::string::npos)
        << "hand save " << round << " lost:\n"
        << final << "\nDEBUG\n"
        << testing::PrintToString(log.messages("it.corvane.LFS.Pitwarden.Pitwarden"));
  }
  EXPECT_EQ(store.getAdminMap().size(), static_cast<std::size_t>(ROUNDS + 1));
  std::size_t most = 0;
  for (const auto& line : log.messages("it.corvane.LFS.Pitwarden.Pitwarden")) {
    if (line.starts_with("admins.txt reloaded: ")) {
      const std::size_t counted =
          std::stoul(line.substr(std::string("admins.txt reloaded: ").size()));
      EXPECT_GE(counted, most) << line;
      most = std::max(most, counted);
    }
  }
}

}  // namespace
