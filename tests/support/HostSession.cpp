/*
 * Runs the service in-process against a simulated host and gives tests synchronous steps over an
 * asynchronous session. The constructor waits until the session is initialized and both
 * connections are known, then drops the start-up traffic. Each input helper sends one event and
 * calls sync(), which waits for a keep-alive answer, so the getters can be read straight after.
 * Those getters read the packets the simulator has kept, while the host's own state is fetched on
 * its strand.
 */
#include "HostSession.h"
#include "TestHosts.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

lfssim::SimulatedHost::Options simulatedHost() {
  return testhosts::options(
      {{HostSession::ADMIN, "Alice", "^1Alice", true}, {HostSession::USER, "Bob", "Bob", false}});
}

// Counts the answers by packet type and a zero in byte 3, so other small packets such as requests
// do not pass for one.
std::size_t keepAliveAnswers(const std::vector<lfssim::Packet>& packets) {
  return static_cast<std::size_t>(std::count_if(packets.begin(), packets.end(), [](const auto& p) {
    return p.type() == lfssim::ISP_TINY && p.at(3) == 0;
  }));
}

}  // namespace

// Members are built in declaration order: the log capture first, so start-up lines are caught,
// then the simulator, whose port goes into the service's host list. The host pointer and the
// folder reference point into the service and live as long as it does.
HostSession::HostSession(char prefix)
    : sim(simulatedHost()),
      service({.hosts = testhosts::line(sim.port()),
               .commands = "",
               .admins = "",
               .config = std::string("prefix=") + prefix + "\n"}),
      host(&service.host()),
      dir(service.dir) {
  // The simulated host answers the all-connections request before it reads the next
  // request, the all-players one; once that has arrived, the replies come before the
  // answer to the keep-alive.
  EXPECT_TRUE(sim.waitUntil([](const auto& packets) {
    return std::any_of(packets.begin(), packets.end(),
                       [](const auto& p) { return p.type() == lfssim::ISP_TINY && p.at(3) == 14; });
  }));
  // Only after this are the replies on the connections handled, which the checks below depend on.
  sync();
  EXPECT_TRUE(onHost([this] { return host->isInitialized(); }));
  EXPECT_NE(connection(ADMIN), nullptr);
  EXPECT_NE(connection(USER), nullptr);
  // Tests count packets and log lines from zero, not from the start-up.
  sim.clearReceived();
  log.clear();
}

std::shared_ptr<Connection> HostSession::connection(std::uint8_t ucid) {
  // Looked up on the host's strand, so it cannot run alongside the host's own work on the table.
  return onHost([this, ucid] { return host->getConnection(static_cast<std::int8_t>(ucid)); });
}

void HostSession::setStore(const RightsStore::CommandTable& commands, const Rights& admins) {
  setTables(host->getRightsStore(), commands, admins);
}

std::vector<std::shared_ptr<const LoggedCommand>> HostSession::loggedCommands() {
  return onHost([this] { return host->getLoggedCommands(); });
}

Rights HostSession::storedRights() {
  return rightsIn(host->getRightsStore());
}

void HostSession::sync() {
  // Counted before sending, because older answers stay among the received packets. With 2 already
  // there, the wait ends at 3; counting after the send might include the new answer and wait for
  // one that never comes.
  const std::size_t before = keepAliveAnswers(sim.received());
  sim.keepAlive();
  ASSERT_TRUE(
      sim.waitUntil([before](const auto& packets) { return keepAliveAnswers(packets) > before; },
                    std::chrono::seconds(20)))
      << "the service did not answer the keep-alive";
}

void HostSession::say(std::uint8_t ucid, const std::string& text) {
  sim.say(ucid, text);
  sync();
}

void HostSession::click(std::uint8_t ucid, std::uint8_t clickId, bool right) {
  // Like the other inputs, returns only when the service has handled the event and its replies
  // have arrived.
  sim.click(ucid, clickId, right);
  sync();
}

void HostSession::type(std::uint8_t ucid, std::uint8_t clickId, const std::string& text) {
  sim.type(ucid, clickId, text);
  sync();
}

std::vector<Button> HostSession::shown(std::uint8_t ucid) const {
  std::vector<Button> buttons;
  // Reads what is on display at this moment, unlike buttonsReceived(), which reads the history of
  // requests.
  for (const auto& packet : sim.buttons(ucid)) {
    buttons.push_back(Button::from(packet));
  }
  return buttons;
}

std::vector<Button> HostSession::buttonsReceived() const {
  std::vector<Button> buttons;
  // Not filtered by connection: with both connections active, buttons for either are in the list.
  for (const auto& packet : sim.received(lfssim::ISP_BTN)) {
    buttons.push_back(Button::from(packet));
  }
  return buttons;
}

int HostSession::clearsReceived(std::uint8_t ucid) const {
  const auto clears = sim.received(lfssim::ISP_BFN);
  return static_cast<int>(std::count_if(clears.begin(), clears.end(), [ucid](const auto& p) {
    // Both the sub-type in byte 3 and the connection in byte 4 must match, so a clear for the
    // other connection is not counted.
    return p.at(3) == 1 && p.at(4) == ucid;
  }));
}

std::vector<std::string> HostSession::messagesSent() const {
  std::vector<std::string> texts;
  // Walks all packets once instead of asking per type, which keeps the two kinds in the order they
  // arrived.
  for (const auto& packet : sim.received()) {
    if (packet.type() == lfssim::ISP_MST) {
      texts.push_back(packet.text(4, 64));
    } else if (packet.type() == lfssim::ISP_MSX) {
      texts.push_back(packet.text(4, 96));
    }
  }
  return texts;
}

std::vector<std::string> HostSession::privateMessages(std::uint8_t ucid) const {
  std::vector<std::string> texts;
  for (const auto& packet : sim.received(lfssim::ISP_MTC)) {
    // The connection is in byte 4; messages to others are passed over.
    if (packet.at(4) == ucid) {
      texts.push_back(packet.text(8, 128));
    }
  }
  return texts;
}

Button HostSession::shownButton(int clickId, std::uint8_t ucid) const {
  for (const auto& button : shown(ucid)) {
    if (button.clickId == clickId) {
      return button;
    }
  }
  // A non-fatal failure: the test is marked failed but goes on with an empty Button.
  ADD_FAILURE() << "no button " << clickId << " is shown";
  return {};
}

int HostSession::clickIdOf(const std::string& text, std::uint8_t ucid) const {
  for (const auto& button : shown(ucid)) {
    // The text must match exactly, colour codes included, and the lowest click id wins when two
    // buttons share it.
    if (button.text == text) {
      return button.clickId;
    }
  }
  ADD_FAILURE() << "no button \"" << text << "\" is shown";
  return 0;
}
