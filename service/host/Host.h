#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "ButtonGeometry.h"
#include "CommandLog.h"
#include "InSimSession.h"
#include "LogRecorder.h"
#include "Requests.h"
#include "RightsStore.h"
#include "ScreenCleaner.h"
#include "ServiceConfig.h"

class Connection;
class MessageResponse;

// The service's link to one LFS host: its InSim session, its table of client connections,
// the messages and buttons sent to it and the log of the commands run on it. The session
// starts opening at construction; the supervision calls testConnection() once a minute, which
// reopens a failed one.
//
// A host lives on its strand: its session's packets, the commands and screens they lead to,
// the window time-outs and its supervision test all run there, one at a time, in the order
// they arrive. Every member function is called on that strand, except the constructor and
// the destructor, which run while no work of this host can: before the first and after the
// strand's event loop has stopped. The rights store is the service's, shared by every host;
// it outlives them.
class Host {
 public:
  // Longest texts the host takes: a message or /command typed as the host, and a
  // longer message that is never run as a command.
  static constexpr std::size_t MAX_COMMAND_LENGTH = 63;
  static constexpr std::size_t MAX_MESSAGE_LENGTH = 95;
  static constexpr const char* WINDOW_COMMAND = RightsStore::WINDOW_WORD;
  // Every button's request info: the host hands it back with clicks, and the service has no
  // use for it but to be non-zero.
  static constexpr std::uint8_t BUTTON_REQUEST_INFO = 2;

  // Each attempt to open the session takes a slot of `budget`, which outlives the host.
  // `sessionChanged`, when given, is called on the strand each time getSessionState() has
  // changed (and maybe within the constructor, whose first attempt may fail at once).
  // `logWriter`, when given, takes the records of commands straight (LogRecorder); it outlives
  // the host.
  Host(asio::any_io_executor strand, RightsStore& store, ConnectionBudget& budget,
       std::string hostname, int port, std::string password, char prefix,
       SessionTimeouts timeouts = {}, std::function<void()> sessionChanged = {},
       const LogWriter* logWriter = nullptr);
  ~Host();

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const asio::any_io_executor& getExecutor() const { return strand_; }
  RightsStore& getRightsStore() const { return store_; }

  // Tests the open session with a keep-alive and reopens it when that fails; opens a session
  // that is not open. Does nothing while an attempt to open one is under way or waits.
  void testConnection() { session_.test(); }
  // A clean stop: no more attempts, no more window time-outs; an open session is told it ends
  // (TINY_CLOSE) and closed once that is written or after `timeout`. Then `done` is called.
  void close(std::chrono::milliseconds timeout, std::function<void()> done);
  // The host's line or the prefix changed: its session is opened anew with them, in place of
  // the current one. The connection table and the command log stay.
  void reopen(std::string password, char prefix);

  void addConnection(std::shared_ptr<Connection> connection);
  void removeConnection(std::int8_t connId);
  std::shared_ptr<Connection> getConnection(std::int8_t connId) const;
  // The record for the id; throws std::out_of_range when the table has none.
  std::shared_ptr<Connection> requireConnection(std::int8_t connId) const;
  // The table, in connection id order.
  const std::vector<std::shared_ptr<Connection>>& getConnections() const { return connections_; }

  // Sent as if the host's operator had typed it, so a /command runs on the host.
  // A text the host cannot take whole is not sent at all (a cut command could do
  // something else), and the refusal is logged. True when it went to the session.
  bool sendMessage(const std::string& text);
  void sendMessageToConnection(std::int8_t connId, const std::string& text);
  // Sends the text privately to every connection of that user name, in any letter case.
  void warnUsername(const std::string& username, const std::string& text);

  // Runs a prefixed chat message as a command when its sender holds it: the command's
  // translation followed by the parameter text goes to the host, and the run is entered in the
  // command log once it has gone to the session.
  // A command of commands.txt whose word is a built-in's (BuiltinCommands) is run as any; the
  // built-in is answered otherwise, privately, to whoever may ask it, and sends nothing to the
  // host nor enters the command log.
  // Throws std::out_of_range for a sender that is not in the table.
  void execute(const MessageResponse& message);
  // The same for a text a connection typed, prefix first (a chat message, or an unseen "/i" one).
  void execute(std::int8_t connId, const std::string& text);
  // The built-ins' words and who may ask them, from now on.
  void setBuiltins(BuiltinCommands builtins) { builtins_ = std::move(builtins); }
  // Called on the strand whenever a command has entered the command log, or a connection has
  // joined or left: what the status page shows of the host besides its session.
  void onShownChange(std::function<void()> changed) { shownChange_ = std::move(changed); }
  // Commands sent to the host, and commands refused (not held, or too long to send), since the
  // start.
  std::uint64_t commandsRun() const { return commandsRun_; }
  std::uint64_t commandsRefused() const { return commandsRefused_; }
  // The command log, oldest first, at most CommandLog::CAPACITY entries.
  std::vector<std::shared_ptr<const LoggedCommand>> getLoggedCommands() const {
    return loggedCommands_.entries();
  }

  // Button primitives. Every number reaches the host as its low 8 bits, so tops from 128
  // to 255 travel as unsigned bytes. Failed sends are logged and dropped.
  void clearAllButtons(std::int8_t connId);
  void createTextButton(std::int32_t typeIn, const std::string& text,
                        const ButtonGeometry& geometry, std::int32_t clickId, std::int32_t style,
                        std::int8_t connId);
  void createButton(const std::string& text, const ButtonGeometry& geometry, std::int32_t clickId,
                    std::int32_t style, std::int8_t connId);

  // Opens the admin window's main menu for a host administrator (who, once the window is granted
  // as a right, must also hold it on this host); nothing for anybody else.
  // Throws std::out_of_range for an id that is not in the table.
  void displayAdminPanel(std::int8_t connId);
  ScreenCleaner& getScreenCleaner() { return cleaner_; }

  char getPrefix() const { return prefix_; }
  bool isInitialized() const { return session_.isInitialized(); }
  // True while an attempt to open a session is under way, or waits for its turn.
  bool isConnecting() const { return session_.isConnecting(); }
  // True while the current session is alive, as far as the client has noticed.
  bool isSessionOpen() const { return session_.isOpen(); }
  SessionState getSessionState() const { return session_.state(); }
  // "[hostname:port]"
  const std::string& toString() const { return text_; }
  // "hostname:port"
  std::string address() const;
  // The host as hosts.txt lists it, as rights reach it.
  HostRef hostRef() const { return {hostname_, port_}; }

 private:
  void sessionOpened();
  void requestAllConnections();
  void requestAllPlayers();
  // Sends one request; a failure is logged with the message given and dropped (false).
  bool send(const InSimRequest& request, const char* failureMessage);
  void logCommand(std::shared_ptr<const LoggedCommand> command);
  void shownChanged() const;
  // The built-in the command word names, when no command of commands.txt has that word.
  const BuiltinCommand* builtinNamed(const std::string& command) const;
  // Whether the user may run at least one command here.
  bool isAdminHere(const std::string& username) const;
  bool mayAsk(const BuiltinCommand& builtin, const std::string& username) const;
  // The built-in's answer, privately to the connection.
  void answer(const BuiltinCommand& builtin, const Connection& asking);

  const asio::any_io_executor strand_;
  RightsStore& store_;
  const std::string hostname_;
  const int port_;
  const std::string text_;
  char prefix_;

  // Sorted by connection id: a host has dozens of connections, and thousands of hosts may
  // be served, so the table is kept compact.
  std::vector<std::shared_ptr<Connection>> connections_;
  CommandLog loggedCommands_;
  // The command lines: a busy host runs thousands of commands a second.
  LogRecorder records_;
  ScreenCleaner cleaner_;
  std::string outgoing_;  // kept from one command to the next
  BuiltinCommands builtins_;
  std::function<void()> shownChange_;
  std::uint64_t commandsRun_ = 0;
  std::uint64_t commandsRefused_ = 0;
  // Last: it is the first to go, and with it the listener that reaches into the rest.
  InSimSession session_;
};
