#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "Host.h"
#include "LogCapture.h"
#include "RunningService.h"
#include "SimulatedHost.h"
#include "StoreTables.h"

// The service, running in the test's process, with one host: a simulated one, a real InSim
// session to it and a capture of every log line. The simulated host knows two connections:
// ADMIN, logged in as host administrator, and USER. The test's own thread reaches the host
// through onHost().
class HostSession {
 public:
  static constexpr std::uint8_t ADMIN = 1;
  static constexpr std::uint8_t USER = 2;

  using Rights = ::Rights;

  explicit HostSession(char prefix = '$');

  // Runs `work` on the host's strand and returns its result.
  template <class Work>
  auto onHost(Work work) -> decltype(work()) {
    return callOn(host->getExecutor(), std::move(work));
  }
  // The connection's record, read on the host's strand; nullptr when the table has none.
  std::shared_ptr<Connection> connection(std::uint8_t ucid);
  std::vector<std::shared_ptr<const LoggedCommand>> loggedCommands();

  // Replaces both tables of the service's rights store; no file is written.
  void setStore(const RightsStore::CommandTable& commands, const Rights& admins);
  // Every admin and the commands each holds, in list order.
  Rights storedRights();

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
  lfssim::SimulatedHost sim;
  RunningService service;
  Host* host;
  const TempDir& dir;
};
