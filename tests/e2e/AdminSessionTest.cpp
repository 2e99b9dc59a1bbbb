#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "Button.h"
#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

constexpr std::uint8_t ALICE = 1;  // logged in as host administrator
constexpr std::uint8_t CAROL = 2;

// The real service in a working directory of its own, against a simulated host.
class AdminSessionTest : public testing::Test {
 protected:
  AdminSessionTest() : sim(options()) {
    dir.write("adminRights.cfg", "prefix=$\n");
    dir.write("hosts.txt", testhosts::line(sim.port()));
    dir.write("commands.txt", "kick;/kick\npit;/pit\n");
    dir.write("admins.txt", "alice;pit\n");
    dir.write("log4cplus.properties",
              "log4cplus.rootLogger=INFO, out\n"
              "log4cplus.appender.out=log4cplus::ConsoleAppender\n"
              "log4cplus.appender.out.ImmediateFlush=true\n"
              "log4cplus.appender.out.layout=log4cplus::PatternLayout\n"
              "log4cplus.appender.out.layout.ConversionPattern=%p %c - %m%n\n");
  }

  static SimulatedHost::Options options() {
    SimulatedHost::Options o;
    o.password = "pw";
    o.connections = {{ALICE, "Alice", "Alice", true}, {CAROL, "Carol", "^3Carol", false}};
    return o;
  }

  // Until the service has handled everything sent to it and its answers have arrived.
  void sync() { ASSERT_TRUE(testhosts::keepAliveAnswered(sim)); }

  // Starts the service and waits until it has asked the simulated host for its
  // connections.
  std::unique_ptr<ServiceProcess> start(std::optional<std::uint64_t> fileSizeLimit = {}) {
    sim.clearReceived();
    auto service = std::make_unique<ServiceProcess>(PITWARDEN_SERVICE_BINARY, dir.path(),
                                                    std::map<std::string, std::string>{},
                                                    std::vector<std::string>{}, fileSizeLimit);
    EXPECT_TRUE(sim.waitUntil(
        [](const auto& packets) {
          return std::any_of(packets.begin(), packets.end(), [](const auto& p) {
            return p.type() == lfssim::ISP_TINY && p.at(3) == 14;
          });
        },
        20s))
        << service->output() << service->errorOutput();
    sync();
    return service;
  }

  void say(std::uint8_t ucid, const std::string& text) {
    sim.say(ucid, text);
    sync();
  }
  // Every click ends with the window drawn anew or closed, after the file work of a change it
  // asks for: waited for.
  void click(std::uint8_t clickId) {
    const auto clears = clearsOf(ALICE, sim.received());
    sim.click(ALICE, clickId);
    // The simulated host hands its packets to the condition under its lock.
    ASSERT_TRUE(
        sim.waitUntil([&](const auto& packets) { return clearsOf(ALICE, packets) > clears; }, 20s));
    sync();
  }

  static std::size_t clearsOf(std::uint8_t ucid, const std::vector<lfssim::Packet>& packets) {
    return static_cast<std::size_t>(
        std::count_if(packets.begin(), packets.end(), [&](const auto& p) {
          return p.type() == lfssim::ISP_BFN && p.at(3) == 1 && p.at(4) == ucid;
        }));
  }

  std::vector<Button> window() const {
    std::vector<Button> buttons;
    for (const auto& packet : sim.buttons(ALICE)) {
      buttons.push_back(Button::from(packet));
    }
    return buttons;
  }

  int clickIdAt(const std::string& text, int top) const {
    for (const auto& button : window()) {
      if (button.text == text && button.top == top) {
        return button.clickId;
      }
    }
    ADD_FAILURE() << "no button \"" << text << "\" at top " << top;
    return 0;
  }

  std::vector<std::string> privateMessages(std::uint8_t ucid) const {
    std::vector<std::string> texts;
    for (const auto& packet : sim.received(lfssim::ISP_MTC)) {
      if (packet.at(4) == ucid) {
        texts.push_back(packet.text(8, 128));
      }
    }
    return texts;
  }

  std::vector<std::string> commandsSent() const {
    std::vector<std::string> texts;
    for (const auto& packet : sim.received(lfssim::ISP_MST)) {
      texts.push_back(packet.text(4, 64));
    }
    return texts;
  }

  TempDir dir;
  SimulatedHost sim;
};

TEST_F(AdminSessionTest, AdminGrantsARightInTheWindowAndTheNewAdminRunsTheCommand) {
  const auto service = start();

  say(CAROL, "$kick Bob");
  EXPECT_TRUE(commandsSent().empty());

  say(ALICE, "$adminGUI");
  ASSERT_EQ(window().size(), 4u);
  click(3);
  ASSERT_EQ(clickIdAt("Admin Rights", 30), 40);

  sim.type(ALICE, 11, "Carol");
  click(12);
  EXPECT_EQ(dir.read("admins.txt"), "alice;pit\ncarol\n");
  click(static_cast<std::uint8_t>(clickIdAt("kick", 50)));  // carol's row, under alice's
  EXPECT_EQ(dir.read("admins.txt"), "alice;pit\ncarol;kick\n");
  EXPECT_GT(clickIdAt("^2kick", 50), 40);  // drawn as granted

  say(CAROL, "$kick  Bob");
  EXPECT_EQ(commandsSent(), std::vector<std::string>{"/kick  Bob"});

  click(6);
  click(13);
  const auto shown = window();
  const auto textAt = [&](int clickId) {
    const auto found = std::find_if(shown.begin(), shown.end(),
                                    [&](const Button& b) { return b.clickId == clickId; });
    return found == shown.end() ? std::string("(none)") : found->text;
  };
  EXPECT_EQ(textAt(40), "Last Used Commands");
  EXPECT_TRUE(textAt(41).starts_with("^7")) << textAt(41);
  EXPECT_EQ(textAt(42), "Carol");
  EXPECT_EQ(textAt(43), "^3$^7kick");
  EXPECT_EQ(textAt(44), "^3/kick  Bob");
  EXPECT_EQ(textAt(45), "(none)");

  click(7);
  EXPECT_TRUE(window().empty());
  EXPECT_TRUE(service->waitForOutput("Carol is authorized for $kick", 10s)) << service->output();
  EXPECT_NE(service->output().find("Carol is NOT authorized for $kick"), std::string::npos);
  // Who changed what, where.
  const std::string audit = "INFO it.corvane.LFS.Pitwarden.Screens.AdminRightsPanel - [127.0.0.1:" +
                            std::to_string(sim.port()) + "] Alice ";
  EXPECT_NE(
      service->output().find(audit + "added admin carol\n" + audit + "granted kick to carol\n"),
      std::string::npos)
      << service->output();
}

TEST_F(AdminSessionTest, OddFilesLoadWithWarningsAndSurviveAnEditAndARestart) {
  const std::string mark = "\xEF\xBB\xBF";  // as some editors on Windows write
  dir.write("adminRights.cfg", mark + "prefix=!\n");
  dir.write("hosts.txt", mark + testhosts::line(sim.port()));
  dir.write("commands.txt", mark + "kick;/kick\npit;/pit\nwarn\n");
  const std::string admins =
      mark + ";nosuch\nalice;kick;restart\nbob;kick\nBOB;pit\n\ncarol;kick\n";
  dir.write("admins.txt", admins);

  auto service = start();
  for (const std::string warning : {
           "commands.txt line 3 not loaded: it has 1 field, a command line has 2 "
           "(command;translation)",
           "admins.txt line 1 not loaded: the user name is blank",
           "admins.txt line 2: right restart of alice not loaded: commands.txt has no command "
           "restart",
           "admins.txt line 3 not loaded: line 4 lists the user bob again",
           "admins.txt line 6 not loaded: it follows the blank line 5",
       }) {
    EXPECT_NE(service->output().find("WARN it.corvane.LFS.Pitwarden.Pitwarden - " + warning + "\n"),
              std::string::npos)
        << warning << "\n"
        << service->output();
  }

  say(ALICE, "!adminGUI");
  click(3);
  click(static_cast<std::uint8_t>(clickIdAt("kick", 50)));  // bob's row, under alice's
  EXPECT_EQ(dir.read("admins.txt"), "alice;kick\nbob;pit;kick\n");
  EXPECT_EQ(dir.read("admins.txt.bak"), admins);
  EXPECT_FALSE(std::filesystem::exists(dir / "commands.txt.bak"))
      << "commands.txt is not rewritten";

  // Started again, the service loads all it wrote, and nothing else is dropped.
  service.reset();
  service = start();
  EXPECT_EQ(service->output().find("admins.txt line"), std::string::npos) << service->output();
  say(ALICE, "!adminGUI");
  click(3);
  EXPECT_GT(clickIdAt("^2kick", 40), 40);  // alice
  EXPECT_GT(clickIdAt("pit", 40), 40);
  EXPECT_GT(clickIdAt("^2kick", 50), 40);  // bob
  EXPECT_GT(clickIdAt("^2pit", 50), 40);
}

// An operator's comments in admins.txt stay where they stand when the window rewrites it, and
// the file, written back as it was loaded, needs no copy.
TEST_F(AdminSessionTest, AWindowRewriteKeepsTheCommentsWhereTheyStand) {
  dir.write("admins.txt", "# the stewards\nalice;pit\n  # bob, since May\nbob\n# end\n");
  auto service = start();
  say(ALICE, "$adminGUI");
  click(3);
  click(static_cast<std::uint8_t>(clickIdAt("kick", 50)));  // bob's row, under alice's
  EXPECT_EQ(dir.read("admins.txt"),
            "# the stewards\nalice;pit\n  # bob, since May\nbob;kick\n# end\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "admins.txt.bak"));
  EXPECT_EQ(service->output().find("WARN"), std::string::npos) << service->output();
}

TEST_F(AdminSessionTest, AChangeThatCannotBeSavedIsToldAndTheServiceGoesOn) {
  // More than a file may hold under the limit below: every rewrite of admins.txt fails.
  std::string admins = "alice;pit\n";
  for (int i = 10000; i < 20000; ++i) {
    admins += "zz" + std::to_string(i) + "\n";
  }
  dir.write("admins.txt", admins);
  const auto service = start(64 * 1024);

  say(ALICE, "$adminGUI");
  click(3);
  click(static_cast<std::uint8_t>(clickIdAt("kick", 40)));  // alice's row
  EXPECT_EQ(privateMessages(ALICE),
            std::vector<std::string>{
                "^1Authorization not saved: cannot write admins.txt (File too large)"});
  EXPECT_TRUE(service->waitForOutput("Failed to grant/revoke Authorization!", 5s))
      << service->output();
  EXPECT_EQ(dir.read("admins.txt"), admins);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  say(ALICE, "$pit now");
  EXPECT_EQ(commandsSent(), std::vector<std::string>{"/pit now"});
  EXPECT_FALSE(service->waitForExit(0ms).has_value()) << "the service goes on";
}

}  // namespace

namespace {

// A click grants or revokes the admin's own right; the groups, reaches and end dates written
// by hand stay as written, in their places.
TEST_F(AdminSessionTest, AWindowToggleKeepsGroupsReachesAndEndDatesAsWritten) {
  const std::string here = "127.0.0.1:" + std::to_string(sim.port());
  dir.write("groups.txt", "mods;kick\n");
  dir.write("admins.txt", "alice;pit\nbob;@mods~2099-12-31;kick@" + here +
                              ";pit;kick@10.9.9.9\ncarol;kick@10.9.9.9\n");
  auto service = start();
  say(ALICE, "$adminGUI");
  click(3);
  // bob holds kick here through his group and his reach, pit as his own; carol holds kick on
  // another host only.
  EXPECT_GT(clickIdAt("^3kick", 50), 40);
  EXPECT_GT(clickIdAt("^4kick", 60), 40);
  // The legend says what each look means.
  EXPECT_GT(clickIdAt("^2own right", 40), 40);
  EXPECT_GT(clickIdAt("^3group/limited", 50), 40);
  EXPECT_GT(clickIdAt("^4other hosts", 60), 40);

  click(static_cast<std::uint8_t>(clickIdAt("^2pit", 50)));
  EXPECT_EQ(dir.read("admins.txt"), "alice;pit\nbob;@mods~2099-12-31;kick@" + here +
                                        ";kick@10.9.9.9\ncarol;kick@10.9.9.9\n");
  click(static_cast<std::uint8_t>(clickIdAt("^3kick", 50)));
  EXPECT_EQ(dir.read("admins.txt"), "alice;pit\nbob;@mods~2099-12-31;kick@" + here +
                                        ";kick@10.9.9.9;kick\ncarol;kick@10.9.9.9\n");
  EXPECT_GT(clickIdAt("^2kick", 50), 40);
  click(static_cast<std::uint8_t>(clickIdAt("^2kick", 50)));
  EXPECT_EQ(dir.read("admins.txt"), "alice;pit\nbob;@mods~2099-12-31;kick@" + here +
                                        ";kick@10.9.9.9\ncarol;kick@10.9.9.9\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "admins.txt.bak"));
}

// Once the window is a right someone holds, only its holders open it, and they grant only what
// they may run on that host themselves; revoking stays open to them.
TEST_F(AdminSessionTest, TheWindowAsARightLimitsWhoEditsAndWhatTheyGrant) {
  dir.write("admins.txt", "alice;pit\ncarol\n");
  auto service = start();
  dir.write("admins.txt", "alice;pit\ncarol;adminGUI@10.9.9.9\n");
  ASSERT_TRUE(service->waitForOutput("admins.txt reloaded", 10s)) << service->output();
  say(ALICE, "$adminGUI");
  EXPECT_TRUE(window().empty());

  dir.write("admins.txt", "alice;pit;adminGUI\ncarol\n");
  ASSERT_TRUE(service->waitForOutput("alice now holds adminGUI", 10s)) << service->output();
  say(ALICE, "$adminGUI");
  click(3);
  click(static_cast<std::uint8_t>(clickIdAt("kick", 50)));  // carol's row
  EXPECT_EQ(privateMessages(ALICE).back(),
            "^1Authorization refused: Alice does not hold kick on this host, and so cannot "
            "grant it");
  click(static_cast<std::uint8_t>(clickIdAt("pit", 50)));
  EXPECT_EQ(dir.read("admins.txt"), "alice;pit;adminGUI\ncarol;pit\n");
}

}  // namespace
