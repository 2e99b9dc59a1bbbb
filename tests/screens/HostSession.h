#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Host.h"
#include "LogCapture.h"
#include "LoopThread.h"
#include "RightsStore.h"
#include "SimulatedHost.h"
#include "TempDir.h"

// One button as the simulated host received it.
struct Button {
  std::string text;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int clickId = 0;
  int style = 0;
  int typeIn = 0;

  static Button from(const lfssim::Packet& packet);
  bool operator==(const Button&) const = default;
};
void PrintTo(const Button& button, std::ostream* out);

// A Host of ours on an event loop of its own with a real InSim session to a simulated host,
// a rights store on a temporary folder and a capture of every log line. The simulated host
// knows two connections: ADMIN, logged in as host administrator, and USER. The test's own
// thread reaches the host through onHost().
class HostSession {
 public:
  static constexpr std::uint8_t ADMIN = 1;
  static constexpr std::uint8_t USER = 2;

  using Rights = std::map<std::string, std::vector<std::string>>;

  explicit HostSession(char prefix = '$');
  ~HostSession();

  // Runs `work` on the host's strand and returns its result.
  template <class Work>
  auto onHost(Work work) -> decltype(work()) {
    return loop.call(host->getExecutor(), std::move(work));
  }
  // The connection's record, read on the host's strand; nullptr when the table has none.
  std::shared_ptr<Connection> connection(std::uint8_t ucid);
  std::vector<std::shared_ptr<const LoggedCommand>> loggedCommands();

  // Replaces both tables of the process-wide store; no file is written.
  static void setStore(const RightsStore::CommandTable& commands, const Rights& admins);
  // Every admin and the commands each holds, in list order.
  static Rights storedRights();

  // Waits until the service has handled every packet sent to it so far and the simulated
  // host has received everything the service sent while doing so.
  void sync();
  void say(std::uint8_t ucid, const std::string& text);
  void click(std::uint8_t ucid, std::uint8_t clickId, bool right = false);
  void type(std::uint8_t ucid, std::uint8_t clickId, const std::string& text);
  // The buttons shown to the connection now, in click id order.
  std::vector<Button> shown(std::uint8_t ucid = ADMIN) const;
  // Every button request received since the last clearReceived(), in order.
  std::vector<Button> buttonsReceived() const;
  int clearsReceived(std::uint8_t ucid = ADMIN) const;
  std::vector<std::string> messagesSent() const;  // IS_MST and IS_MSX texts
  std::vector<std::string> privateMessages(std::uint8_t ucid) const;
  // The button shown to the connection under this click id; fails the test when there is none.
  Button shownButton(int clickId, std::uint8_t ucid = ADMIN) const;
  // The button shown to the connection with this text; fails the test when there is none.
  int clickIdOf(const std::string& text, std::uint8_t ucid = ADMIN) const;

  LogCapture log;
  TempDir dir;
  lfssim::SimulatedHost sim;
  LoopThread loop;
  std::unique_ptr<Host> host;

 private:
  std::shared_ptr<RightsStore> previousStore_;
};
