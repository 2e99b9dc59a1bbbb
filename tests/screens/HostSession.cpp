/*
 * Runs a Host with a live session to a simulated host, and turns test actions into packets and
 * received packets into values a test can compare. The constructor installs a store on the
 * temporary folder, starts the Host and waits until both connections are known; the destructor
 * takes this down again. say(), click() and type() each end in sync(), so once they return the
 * service has handled the packet and its replies can be read.
 */
#include "HostSession.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "Pitwarden.h"

namespace {

lfssim::SimulatedHost::Options simulatedHost() {
  lfssim::SimulatedHost::Options options;
  options.password = "pw";
  options.connections = {{HostSession::ADMIN, "Alice", "^1Alice", true},
                         {HostSession::USER, "Bob", "Bob", false}};
  return options;
}

// Subtype 0 of ISP_TINY is the keep-alive; other tiny packets, such as the requests sent at start,
// do not count.
std::size_t keepAliveAnswers(const std::vector<lfssim::Packet>& packets) {
  return static_cast<std::size_t>(std::count_if(packets.begin(), packets.end(), [](const auto& p) {
    return p.type() == lfssim::ISP_TINY && p.at(3) == 0;
  }));
}

}  // namespace

// The byte positions are those of the InSim button packet. The order of the values has to match
// the fields of Button, since this is aggregate initialization.
Button Button::from(const lfssim::Packet& p) {
  return {p.text(12, 240), p.at(8), p.at(9), p.at(10), p.at(11), p.at(4), p.at(6), p.at(7)};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Button's namespace;
// without it a failed comparison prints raw bytes.
void PrintTo(const Button& b, std::ostream* out) {
  *out << "{\"" << b.text << "\" L=" << b.left << " T=" << b.top << " W=" << b.width
       << " H=" << b.height << " id=" << b.clickId << " style=" << b.style << " typeIn=" << b.typeIn
       << "}";
}

// The store is replaced before the Host is created, so the Host starts with the new one. dir is
// declared before previousStore_ and is therefore ready when its path is used.
HostSession::HostSession(char prefix)
    : sim(simulatedHost()),
      previousStore_(Pitwarden::replaceStore(std::make_shared<RightsStore>(dir.path()))) {
  host = std::make_unique<Host>(loop.strand(), "127.0.0.1", sim.port(), "pw", prefix);
  // The simulated host answers the all-connections request before it reads the next
  // request, the all-players one; once that has arrived, the replies come before the
  // answer to the keep-alive.
  EXPECT_TRUE(sim.waitUntil([](const auto& packets) {
    return std::any_of(packets.begin(), packets.end(),
                       [](const auto& p) { return p.type() == lfssim::ISP_TINY && p.at(3) == 14; });
  }));
  sync();
  EXPECT_TRUE(onHost([this] { return host->isInitialized(); }));
  EXPECT_NE(connection(ADMIN), nullptr);
  EXPECT_NE(connection(USER), nullptr);
  sim.clearReceived();
  log.clear();
}

// The loop stops first, so that no handler runs while the Host is destroyed; the previous store
// returns once the Host is gone.
HostSession::~HostSession() {
  loop.stop();
  host.reset();
  Pitwarden::replaceStore(previousStore_);
}

std::shared_ptr<Connection> HostSession::connection(std::uint8_t ucid) {
  return onHost([this, ucid] { return host->getConnection(static_cast<std::int8_t>(ucid)); });
}

void HostSession::setStore(const RightsStore::CommandTable& commands, const Rights& admins) {
  RightsStore::AdminTable table;
  for (const auto& [name, rights] : admins) {
    auto admin = std::make_shared<Admin>(name);
    for (const auto& command : rights) {
      admin->addAuthorizationFor(command);
    }
    table[name] = admin;
  }
  Pitwarden::store()->setCommandList(commands);
  Pitwarden::store()->setAdminList(table);
}

std::vector<std::shared_ptr<const LoggedCommand>> HostSession::loggedCommands() {
  return onHost([this] { return host->getLoggedCommands(); });
}

HostSession::Rights HostSession::storedRights() {
  Rights rights;
  for (const auto& [name, admin] : Pitwarden::getAdminMap()) {
    rights[name] = admin->getAuthorizations();
  }
  return rights;
}

void HostSession::sync() {
  // Counted before the keep-alive is sent: an answer arriving ahead of the count would be included
  // in it, and the wait would run its full 20 seconds.
  const std::size_t before = keepAliveAnswers(sim.received());
  sim.keepAlive();
  ASSERT_TRUE(
      sim.waitUntil([before](const auto& packets) { return keepAliveAnswers(packets) > before; },
                    std::chrono::seconds(20)))
      << "the service did not answer the keep-alive";
}

void HostSession::say(std::uint8_t ucid, const std::string& text) {
  sim.say(ucid, text, host->getPrefix());
  sync();
}

void HostSession::click(std::uint8_t ucid, std::uint8_t clickId, bool right) {
  sim.click(ucid, clickId, right);
  sync();
}

void HostSession::type(std::uint8_t ucid, std::uint8_t clickId, const std::string& text) {
  sim.type(ucid, clickId, text);
  sync();
}

std::vector<Button> HostSession::shown(std::uint8_t ucid) const {
  std::vector<Button> buttons;
  for (const auto& packet : sim.buttons(ucid)) {
    buttons.push_back(Button::from(packet));
  }
  return buttons;
}

std::vector<Button> HostSession::buttonsReceived() const {
  std::vector<Button> buttons;
  for (const auto& packet : sim.received(lfssim::ISP_BTN)) {
    buttons.push_back(Button::from(packet));
  }
  return buttons;
}

// Subtype 1 clears all of a connection's buttons; a request to remove single buttons is not
// counted.
int HostSession::clearsReceived(std::uint8_t ucid) const {
  const auto clears = sim.received(lfssim::ISP_BFN);
  return static_cast<int>(std::count_if(clears.begin(), clears.end(), [ucid](const auto& p) {
    return p.at(3) == 1 && p.at(4) == ucid;
  }));
}

std::vector<std::string> HostSession::messagesSent() const {
  std::vector<std::string> texts;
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
    if (packet.at(4) == ucid) {
      texts.push_back(packet.text(8, 128));
    }
  }
  return texts;
}

// A miss is recorded without ending the test, which goes on with an empty Button.
Button HostSession::shownButton(int clickId, std::uint8_t ucid) const {
  for (const auto& button : shown(ucid)) {
    if (button.clickId == clickId) {
      return button;
    }
  }
  ADD_FAILURE() << "no button " << clickId << " is shown";
  return {};
}

// Where several buttons share the text, the first in click id order is taken.
int HostSession::clickIdOf(const std::string& text, std::uint8_t ucid) const {
  for (const auto& button : shown(ucid)) {
    if (button.text == text) {
      return button.clickId;
    }
  }
  ADD_FAILURE() << "no button \"" << text << "\" is shown";
  return 0;
}
