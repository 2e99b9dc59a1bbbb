#include "Host.h"

#include <cctype>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "Connection.h"
#include "FailureText.h"
#include "HostListener.h"
#include "IOError.h"
#include "RightsStore.h"
#include "insim/SimpleClient.h"
#include "insim/TCPChannel.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Host");
  return instance;
}

// Info requests carry a non-zero request info; the host ignores them otherwise.
constexpr std::uint8_t INFO_REQUEST = 1;

}  // namespace

Host::Host(std::string hostname, int port, std::string password, char prefix)
    : hostname_(std::move(hostname)), port_(port), password_(std::move(password)), prefix_(prefix) {
  initializeInsimConnection();
}

Host::~Host() {
  if (auto client = currentClient()) {
    client->close();
  }
}

std::string Host::toString() const {
  return "[" + hostname_ + ":" + std::to_string(port_) + "]";
}

std::shared_ptr<SimpleClient> Host::currentClient() const {
  std::lock_guard lock(clientMutex_);
  return jinsimClient_;
}

bool Host::isSessionOpen() const {
  const auto client = currentClient();
  return client && client->isConnected();
}

void Host::initializeInsimConnection() {
  auto client = std::make_shared<SimpleClient>();
  std::shared_ptr<SimpleClient> previous;
  {
    std::lock_guard lock(clientMutex_);
    previous = std::exchange(jinsimClient_, client);
  }
  // Only one session ever delivers packets for this host.
  if (previous) {
    previous->close();
  }
  try {
    auto channel = std::make_unique<TCPChannel>(hostname_, port_);
    client->addListener(std::make_shared<HostListener>(*this));
    client->connect(std::move(channel), password_, PROGRAM_NAME, 0, 0, 0, prefix_);
    LOG4CPLUS_INFO(logger(), toString() << " connection initialized.");
    requestAllConnections();
    requestAllPlayers();
    initalized_ = true;
  } catch (const IOError& e) {
    LOG4CPLUS_ERROR(logger(), withFailure(toString() + " Can't connect to LFS server!", e));
    initalized_ = false;
  }
}

void Host::requestAllConnections() {
  send(TinyRequest{Tiny::ALL_CONNECTIONS, INFO_REQUEST}, " Failed to request all connections!");
}

void Host::requestAllPlayers() {
  send(TinyRequest{Tiny::ALL_PLAYERS, INFO_REQUEST}, " Failed to request all players!");
}

void Host::testConnection() {
  if (!initalized_) {
    initializeInsimConnection();
    return;
  }
  LOG4CPLUS_DEBUG(logger(), toString() << " Checking connection...");
  try {
    const auto client = currentClient();
    if (!client) {
      throw IOError("No InSim session");
    }
    client->send(TinyRequest{Tiny::NONE, 0});
  } catch (const IOError& e) {
    LOG4CPLUS_ERROR(
        logger(),
        withFailure(toString() + " Test connection failed, re-inizializing Insim now", e));
    initalized_ = false;
    initializeInsimConnection();
  }
}

bool Host::send(const InSimRequest& request, const char* failureMessage) {
  try {
    const auto client = currentClient();
    if (!client) {
      throw IOError("No InSim session");
    }
    client->send(request);
    return true;
  } catch (const IOError& e) {
    LOG4CPLUS_ERROR(logger(), withFailure(toString() + failureMessage, e));
  } catch (const std::invalid_argument& e) {
    LOG4CPLUS_ERROR(logger(), withFailure(toString() + failureMessage, e));
  }
  return false;
}

void Host::addConnection(std::shared_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  connections_[connection->getConnId()] = std::move(connection);
}

void Host::removeConnection(std::int8_t connId) {
  std::lock_guard lock(mutex_);
  connections_.erase(connId);
}

std::shared_ptr<Connection> Host::getConnection(std::int8_t connId) const {
  std::lock_guard lock(mutex_);
  const auto found = connections_.find(connId);
  return found == connections_.end() ? nullptr : found->second;
}

std::map<std::int8_t, std::shared_ptr<Connection>> Host::getConnections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void Host::sendMessage(const std::string& text) {
  if (text.size() <= MAX_COMMAND_LENGTH) {
    send(MessageRequest{text}, " Failed to Send Message!");
  } else if (!text.starts_with('/') && text.size() <= MAX_MESSAGE_LENGTH) {
    send(MessageExtendedRequest{text}, " Failed to Send Message!");
  } else if (text.starts_with('/')) {
    LOG4CPLUS_ERROR(logger(), toString() << " Command not sent: it is " << text.size()
                                         << " bytes long and the host takes at most "
                                         << MAX_COMMAND_LENGTH << ".");
  } else {
    LOG4CPLUS_ERROR(logger(), toString() << " Message not sent: it is " << text.size()
                                         << " bytes long and the host takes at most "
                                         << MAX_MESSAGE_LENGTH << ".");
  }
}

void Host::sendMessageToConnection(std::int8_t connId, const std::string& text) {
  send(MessageToConnectionRequest{static_cast<std::int32_t>(connId), text, 0},
       " Failed to create Send Message to Connection!");
}

void Host::warnUsername(const std::string& username, const std::string& text) {
  const std::string wanted = RightsStore::toLowerCase(username);
  for (const auto& [connId, connection] : getConnections()) {
    if (RightsStore::toLowerCase(connection->getUsername()) == wanted) {
      sendMessageToConnection(connId, text);
    }
  }
}
