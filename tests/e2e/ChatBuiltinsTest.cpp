/*
 * Runs the real service binary against two simulated hosts and checks what it sends back when
 * users type commands, openly or with "/i". The fixture writes the four configuration files,
 * start() brings up the service and waits until both hosts have a live session, and type() turns
 * one typed text into the packets it caused. Each test then compares host commands and private
 * messages with exact lists, so an extra answer fails as surely as a missing one. Files that a
 * test changes must be written before start(), or followed by a wait for the reload line in the
 * log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;
using Texts = std::vector<std::string>;

constexpr std::uint8_t ALICE = 1;  // logged in as host administrator
constexpr std::uint8_t BOB = 2;
constexpr std::uint8_t CAROL = 3;  // no rights

// Commands typed unseen ("/i"), and the built-ins help and admins, through the real service on
// two simulated hosts: bob may restart on the first host only.
class ChatBuiltinsTest : public testing::Test {
 protected:
  // The hosts come first because their ports go into the files. A right without "@" holds on both
  // hosts, while bob's restart is tied to the address and port of eu1.
  ChatBuiltinsTest() : eu1(options()), eu2(options()) {
    dir.write("adminRights.cfg", "prefix=$\n");
    dir.write("hosts.txt", testhosts::line(eu1.port()) + testhosts::line(eu2.port()));
    dir.write("commands.txt", "kick;/kick\npit;/pit\nrestart;/restart\n");
    dir.write("admins.txt", "alice;kick;pit;restart\nbob;kick;restart@127.0.0.1:" +
                                std::to_string(eu1.port()) + "\n");
  }

  static SimulatedHost::Options options() {
    // User name and nickname differ, in colour code or case, so an expected text shows which of
    // the two was printed. The last field marks the host administrator.
    return testhosts::options({{ALICE, "alice", "^1Alice", true},
                               {BOB, "bob", "Bob", false},
                               {CAROL, "carol", "Carol", false}});
  }

  std::unique_ptr<ServiceProcess> start() {
    auto service = std::make_unique<ServiceProcess>(PITWARDEN_SERVICE_BINARY, dir.path());
    for (SimulatedHost* sim : {&eu1, &eu2}) {
      // EXPECT rather than ASSERT, since GoogleTest's fatal assertions cannot be used in a
      // function that returns a value. The keep-alive check follows the connection list request,
      // so a test types only to a service that is answering.
      EXPECT_TRUE(sim->waitForTiny(lfssim::TINY_NCN)) << service->output();
      EXPECT_TRUE(testhosts::keepAliveAnswered(*sim));
    }
    return service;
  }

  // What the user typing `text` on `sim` made the service send: host commands, and private
  // messages to the user.
  struct Answer {
    Texts commands;
    Texts told;
  };
  static Answer type(SimulatedHost& sim, std::uint8_t ucid, const std::string& text) {
    // Dropping earlier packets first ties all that is read below to this one text.
    sim.clearReceived();
    sim.say(ucid, text);
    // Stands in for a fixed delay: the packets are read after the service has answered a
    // keep-alive that follows the text, which is what lets an empty list count as "no answer".
    EXPECT_TRUE(testhosts::keepAliveAnswered(sim));
    Answer answer;
    for (const auto& packet : sim.received(lfssim::ISP_MST)) {
      answer.commands.push_back(packet.text(4, 64));
    }
    for (const auto& packet : sim.received(lfssim::ISP_MTC)) {
      EXPECT_EQ(packet.at(4), ucid) << "told somebody else";
      answer.told.push_back(packet.text(8, 128));
    }
    return answer;
  }

  // sent() and told() each type the text anew; a test that needs both halves of one answer calls
  // type() once.
  static Texts sent(SimulatedHost& sim, std::uint8_t ucid, const std::string& text) {
    return type(sim, ucid, text).commands;
  }
  static Texts told(SimulatedHost& sim, std::uint8_t ucid, const std::string& text) {
    return type(sim, ucid, text).told;
  }

  // Alice's window on eu1, once a click has drawn it anew.
  std::vector<Button> clickWindow(std::uint8_t clickId) {
    const auto clears = [](const std::vector<lfssim::Packet>& packets) {
      return std::count_if(packets.begin(), packets.end(), [](const auto& p) {
        // Subtype 1 of a BFN packet is InSim's request to clear all of a connection's buttons.
        return p.type() == lfssim::ISP_BFN && p.at(3) == 1 && p.at(4) == ALICE;
      });
    };
    // Clears from earlier drawing stay in the received packets, so the wait is for the count to
    // rise: with 1 before the click, it ends at 2.
    const auto before = clears(eu1.received());
    eu1.click(ALICE, clickId);
    EXPECT_TRUE(eu1.waitUntil([&](const auto& packets) { return clears(packets) > before; }, 20s));
    // A clear does not prove that the buttons drawn after it have arrived too, hence this second
    // wait before they are read.
    EXPECT_TRUE(testhosts::keepAliveAnswered(eu1));
    std::vector<Button> buttons;
    for (const auto& packet : eu1.buttons(ALICE)) {
      buttons.push_back(Button::from(packet));
    }
    return buttons;
  }

  // The service is a local of each test and so is destroyed before these members: it never
  // outlives its folder or its hosts.
  TempDir dir;
  SimulatedHost eu1;
  SimulatedHost eu2;
};

TEST_F(ChatBuiltinsTest, AnUnseenCommandRunsAsTheSameTextInChatWould) {
  const auto service = start();
  // "/i " and the prefix go, "kick" becomes "/kick" as commands.txt has it, and the rest of the
  // text follows unchanged.
  EXPECT_EQ(sent(eu1, ALICE, "/i $kick Bob"), Texts{"/kick Bob"});
  EXPECT_EQ(sent(eu1, CAROL, "/i $kick Bob"), Texts{});  // refused, as in chat
  // Another InSim program's "/i" messages are left alone.
  for (const char* other : {"/i hello", "/i !kick Bob", "/i"}) {
    const Answer answer = type(eu1, ALICE, other);
    EXPECT_EQ(answer.commands, Texts{}) << other;
    EXPECT_EQ(answer.told, Texts{}) << other;
  }
  // No pit, which bob's line in admins.txt does not grant.
  EXPECT_EQ(told(eu1, BOB, "/i $help"), Texts{"Commands you may run here: $kick, $restart"});

  // The window opens unseen too, and its log holds the unseen command alone: the refusal and
  // the built-in sent nothing to the host.
  eu1.clearReceived();
  eu1.say(ALICE, "/i $adminGUI");
  ASSERT_TRUE(eu1.waitForButtons(ALICE, [](const auto& buttons) { return buttons.size() == 4; }))
      << service->output();
  const auto shown = clickWindow(13);  // Last Used Commands
  const auto textAt = [&](int clickId) {
    const auto found = std::find_if(shown.begin(), shown.end(),
                                    [&](const Button& b) { return b.clickId == clickId; });
    // A missing button gives a text that no expectation but the last one matches, instead of
    // reading past the end.
    return found == shown.end() ? std::string("(none)") : found->text;
  };
  EXPECT_EQ(textAt(42), "alice");
  EXPECT_EQ(textAt(43), "^3$^7kick");
  EXPECT_EQ(textAt(44), "^3/kick Bob");
  // One entry fills ids 42 to 44 with user, command and text sent; a text at 45 would mean a
  // second entry.
  EXPECT_EQ(textAt(45), "(none)");

  const std::string output = service->output();
  EXPECT_NE(output.find("carol is NOT authorized for $kick"), std::string::npos) << output;
  EXPECT_EQ(output.find("hello"), std::string::npos) << output;
}

TEST_F(ChatBuiltinsTest, HelpListsWhatTheUserMayRunOnThisHost) {
  const auto service = start();
  // A host administrator sees what each command sends.
  EXPECT_EQ(told(eu1, ALICE, "$help"),
            Texts{"Commands you may run here: $kick (/kick), $pit (/pit), $restart (/restart)"});
  EXPECT_EQ(told(eu1, BOB, "$help"), Texts{"Commands you may run here: $kick, $restart"});
  // Same user, other host: the restart right names the port of eu1 and drops out here.
  EXPECT_EQ(told(eu2, BOB, "$help"), Texts{"Commands you may run here: $kick"});
  EXPECT_EQ(told(eu1, CAROL, "$help"), Texts{"You may run no commands here."});
  EXPECT_EQ(sent(eu1, BOB, "$help"), Texts{});
  EXPECT_EQ(told(eu1, BOB, "$HELP"), Texts{});  // words are matched as commands are
}

TEST_F(ChatBuiltinsTest, AdminsListsWhoMayRunCommandsHereToWhomTheSettingAllows) {
  const auto service = start();
  // The ^8 after each nickname ends its colour, so the ^1 of Alice does not run on into the rest
  // of the line.
  const Texts both{"Admins here: ^1Alice^8 (alice), Bob^8 (bob)"};
  EXPECT_EQ(told(eu1, BOB, "$admins"), both);
  EXPECT_EQ(told(eu1, CAROL, "$admins"), Texts{});  // admins only, by default
  EXPECT_NE(service->output().find("carol is NOT authorized for $admins"), std::string::npos);

  dir.write("adminRights.cfg",
            "prefix=$\nadminsFor=everybody\nadminsCommand=staff\nhelpFor=nobody\n");
  // Until the reload is logged, the old words and settings may still be in force.
  ASSERT_TRUE(service->waitForOutput("adminRights.cfg reloaded", 10s)) << service->output();
  EXPECT_EQ(told(eu1, CAROL, "$staff"), both);
  // Renaming replaces the word: "$admins" is no longer answered, even though everybody may now
  // ask.
  EXPECT_EQ(told(eu1, CAROL, "$admins"), Texts{});
  // "nobody" binds a host administrator as well.
  EXPECT_EQ(told(eu1, ALICE, "$help"), Texts{});

  // Bob gone, Alice alone is left on the list.
  eu1.leave(BOB);
  EXPECT_EQ(told(eu1, CAROL, "$staff"), Texts{"Admins here: ^1Alice^8 (alice)"});
  // Covers the whole run, so neither the reload nor carol's refusal may be logged as a warning.
  EXPECT_EQ(service->output().find("WARN"), std::string::npos) << service->output();
}

TEST_F(ChatBuiltinsTest, ACommandOfTheSameWordWinsAndIsTold) {
  // Replaces the fixture's files before the service first reads them; bob has no line now and is
  // missing from the list at the end.
  dir.write("commands.txt", "help;/help\nkick;/kick\n");
  dir.write("admins.txt", "alice;help;kick\n");
  const auto service = start();
  EXPECT_NE(service->output().find("WARN  it.corvane.LFS.Pitwarden.Pitwarden - commands.txt: "
                                   "command \"help\" is run as written there, and the built-in "
                                   "of that word (helpCommand in adminRights.cfg) is off while "
                                   "it is"),
            std::string::npos)
      << service->output();
  const Answer alice = type(eu1, ALICE, "$help");
  EXPECT_EQ(alice.commands, Texts{"/help"});
  EXPECT_EQ(alice.told, Texts{});
  // Carol lacks the right to the command, and the built-in does not step in for her: it would have
  // told her "You may run no commands here."
  const Answer carol = type(eu1, CAROL, "$help");
  EXPECT_EQ(carol.commands, Texts{});
  EXPECT_EQ(carol.told, Texts{});
  EXPECT_EQ(told(eu1, ALICE, "$admins"), Texts{"Admins here: ^1Alice^8 (alice)"});
}

}  // namespace
