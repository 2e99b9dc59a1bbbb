#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Host.h"
#include "LogCapture.h"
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

// A Host of ours with a real InSim session to a simulated host, a rights store on a
// temporary working directory and a capture of every log line. The simulated host knows
// two connections: ADMIN, logged in as host administrator, and USER.
class HostSession {
 public:
  static constexpr std::uint8_t ADMIN = 1;
  static constexpr std::uint8_t USER = 2;

  using Rights = std::map<std::string, std::vector<std::string>>;

  explicit HostSession(char prefix = '$');
  ~HostSession();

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
  std::unique_ptr<Host> host;

 private:
  WorkingDirectory workingDirectory_;
};
