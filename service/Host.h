#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "insim/Requests.h"

class Connection;
class SimpleClient;

// The service's link to one LFS host: its InSim session, its table of client
// connections and the messages sent to it. The session opens at construction; the
// supervision loop calls testConnection() once a minute, which reopens a failed one.
class Host {
 public:
  static constexpr const char* PROGRAM_NAME = "PitWdn";
  // Longest texts the host takes: a message or /command typed as the host, and a
  // longer message that is never run as a command.
  static constexpr std::size_t MAX_COMMAND_LENGTH = 63;
  static constexpr std::size_t MAX_MESSAGE_LENGTH = 95;

  Host(std::string hostname, int port, std::string password, char prefix);
  ~Host();

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void testConnection();

  void addConnection(std::shared_ptr<Connection> connection);
  void removeConnection(std::int8_t connId);
  std::shared_ptr<Connection> getConnection(std::int8_t connId) const;
  // A copy of the table, in connection id order.
  std::map<std::int8_t, std::shared_ptr<Connection>> getConnections() const;

  // Sent as if the host's operator had typed it, so a /command runs on the host.
  // A text the host cannot take whole is not sent at all (a cut command could do
  // something else), and the refusal is logged.
  void sendMessage(const std::string& text);
  void sendMessageToConnection(std::int8_t connId, const std::string& text);
  // Sends the text privately to every connection of that user name, in any letter case.
  void warnUsername(const std::string& username, const std::string& text);

  char getPrefix() const { return prefix_; }
  bool isInitialized() const { return initalized_; }
  // True while the current session is alive, as far as the client has noticed.
  bool isSessionOpen() const;
  // "[hostname:port]"
  std::string toString() const;

 private:
  void initializeInsimConnection();
  void requestAllConnections();
  void requestAllPlayers();
  // Sends one request; an I/O failure (or a request that cannot be encoded) is logged
  // with the message given and dropped. Returns false when it failed.
  bool send(const InSimRequest& request, const char* failureMessage);
  std::shared_ptr<SimpleClient> currentClient() const;

  const std::string hostname_;
  const int port_;
  const std::string password_;
  const char prefix_;

  mutable std::mutex clientMutex_;
  std::shared_ptr<SimpleClient> jinsimClient_;
  std::atomic<bool> initalized_{false};

  mutable std::mutex mutex_;  // the connection table
  std::map<std::int8_t, std::shared_ptr<Connection>> connections_;
};
