/*
 * Runs the InSim session of one LFS host and everything sent over it. Opening is asynchronous:
 * initializeInsimConnection() starts an attempt that ends in sessionOpened() or
 * connectionAttemptFailed(), and testConnection() starts a new one when the last failed or a probe
 * cannot be sent. The flags connecting_, initalized_ and closed_ carry that state between the
 * calls. Chat commands go through execute(), which checks rights, logs and sends the translation,
 * while screens draw their buttons through createTextButton(). Nothing here takes a lock, and the
 * connection handlers change the same members on the strand, so other callers have to run there
 * too.
 */
#include "Host.h"

#include <algorithm>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "Connection.h"
#include "FailureText.h"
#include "HostListener.h"
#include "IOError.h"
#include "Pitwarden.h"
#include "RightsStore.h"
#include "insim/Responses.h"
#include "insim/SimpleClient.h"
#include "insim/TCPChannel.h"
#include "screens/AdminMainScreen.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Host");
  return instance;
}

// Info requests carry a non-zero request info; the host ignores them otherwise.
constexpr std::uint8_t INFO_REQUEST = 1;

}  // namespace

// Construction only starts the first attempt and does not wait for it. A failed attempt is logged,
// not thrown, so isInitialized() tells whether the session came up.
Host::Host(asio::any_io_executor strand, std::string hostname, int port, std::string password,
           char prefix, SessionTimeouts timeouts)
    : strand_(std::move(strand)),
      hostname_(std::move(hostname)),
      port_(port),
      password_(std::move(password)),
      prefix_(prefix),
      timeouts_(timeouts),
      cleaner_(strand_, [this](std::int8_t connId) { clearAllButtons(connId); }) {
  initializeInsimConnection();
}

Host::~Host() {
  if (jinsimClient_) {
    jinsimClient_->close();
  }
}

std::string Host::toString() const {
  return "[" + hostname_ + ":" + std::to_string(port_) + "]";
}

bool Host::isSessionOpen() const {
  return jinsimClient_ && jinsimClient_->isConnected();
}

// The attempt runs on: the channel opens, then the client's handshake; each step ends in
// a handler on this host's strand, and a client replaced meanwhile no longer counts.
void Host::initializeInsimConnection() {
  auto client = std::make_shared<SimpleClient>();
  // Only one session ever delivers packets for this host.
  if (auto previous = std::exchange(jinsimClient_, client)) {
    // jinsimClient_ already holds the new client here, so a late handler of the old one sees that
    // it was replaced and returns.
    previous->close();
  }
  // Keeps testConnection() from starting a second attempt beside this one. Each outcome clears it,
  // and so does close().
  connecting_ = true;
  try {
    client->setHandshakeTimeout(timeouts_.handshake);
    client->addListener(std::make_shared<HostListener>(*this));
    auto channel = std::make_shared<TCPChannel>(strand_, hostname_, port_);
    channel->setStallTimeout(timeouts_.handshake);
    // The handlers are kept by the channel and the client until they run: they hold neither,
    // so that a session given up (a stop) leaves nothing behind.
    const std::weak_ptr<SimpleClient> attempt = client;
    const std::weak_ptr<TCPChannel> opened = channel;
    channel->open(timeouts_.connect, [this, attempt, opened](const std::string& failure) {
      const auto client = attempt.lock();
      const auto channel = opened.lock();
      // A stale handler returns without touching connecting_, which may by now belong to a newer
      // attempt.
      if (!client || !channel || client != jinsimClient_ || closed_) {
        return;
      }
      if (!failure.empty()) {
        connectionAttemptFailed(failure);
        return;
      }
      // The outer try no longer covers a handler that runs after open() has returned, so an
      // IOError thrown by connect() has to be caught here.
      try {
        client->connect(channel, password_, PROGRAM_NAME, 0, 0, 0, prefix_,
                        [this, attempt](const std::string& failure) {
                          if (attempt.lock() != jinsimClient_ || closed_) {
                            return;
                          }
                          if (failure.empty()) {
                            sessionOpened();
                          } else {
                            connectionAttemptFailed(failure);
                          }
                        });
      } catch (const IOError& e) {
        connectionAttemptFailed(e.what());
      }
    });
  } catch (const std::exception& e) {
    // Descriptors or memory exhausted: this host's attempt failed, nothing more.
    connectionAttemptFailed(e.what());
  }
}

// send() logs a failed request instead of throwing, so initalized_ becomes true once the handshake
// is done, whether or not both requests went out.
void Host::sessionOpened() {
  connecting_ = false;
  LOG4CPLUS_INFO(logger(), toString() << " connection initialized.");
  requestAllConnections();
  requestAllPlayers();
  initalized_ = true;
}

void Host::connectionAttemptFailed(const std::string& failure) {
  connecting_ = false;
  LOG4CPLUS_ERROR(logger(), toString() << " Can't connect to LFS server!\n" << failure);
  // This is what makes the next testConnection() open a new session instead of probing the old
  // one.
  initalized_ = false;
}

void Host::requestAllConnections() {
  send(TinyRequest{Tiny::ALL_CONNECTIONS, INFO_REQUEST}, " Failed to request all connections!");
}

void Host::requestAllPlayers() {
  send(TinyRequest{Tiny::ALL_PLAYERS, INFO_REQUEST}, " Failed to request all players!");
}

// Does one of three things: nothing while an attempt runs or after close(), a new attempt if the
// last one failed, or else a probe of the session that is thought to be open.
void Host::testConnection() {
  if (connecting_ || closed_) {
    return;  // the attempt under way logs its own outcome
  }
  if (!initalized_) {
    initializeInsimConnection();
    return;
  }
  LOG4CPLUS_DEBUG(logger(), toString() << " Checking connection...");
  try {
    if (!jinsimClient_) {
      throw IOError("No InSim session");
    }
    // Sent directly and not through send(), which would swallow the IOError that has to trigger
    // the reconnect below.
    jinsimClient_->send(TinyRequest{Tiny::NONE, 0});
  } catch (const IOError& e) {
    LOG4CPLUS_ERROR(
        logger(),
        withFailure(toString() + " Test connection failed, re-inizializing Insim now", e));
    initalized_ = false;
    initializeInsimConnection();
  }
}

void Host::close(std::chrono::milliseconds timeout, std::function<void()> done) {
  // Set before anything is shut down, so that handlers still waiting return early and
  // testConnection() cannot open the session again.
  closed_ = true;
  connecting_ = false;
  initalized_ = false;
  cleaner_.stop();
  const auto client = jinsimClient_;
  if (!client) {
    // With no client there is nothing to wait for, so done runs before close() returns; otherwise
    // it is handed on to the client.
    done();
    return;
  }
  client->closeGracefully(timeout, std::move(done));
}

// Callers are not told of a failure: an IOError or a request that cannot be encoded ends in the
// log. Other exceptions pass through.
void Host::send(const InSimRequest& request, const char* failureMessage) {
  try {
    if (!jinsimClient_) {
      throw IOError("No InSim session");
    }
    jinsimClient_->send(request);
  } catch (const IOError& e) {
    LOG4CPLUS_ERROR(logger(), withFailure(toString() + failureMessage, e));
  } catch (const std::invalid_argument& e) {
    LOG4CPLUS_ERROR(logger(), withFailure(toString() + failureMessage, e));
  }
}

namespace {

// Where the record for `connId` is or would go in a table sorted by connection id.
template <class Table>
auto position(Table& table, std::int8_t connId) {
  // Ids compare as signed bytes, so a host id of 200, held as -56, sorts before 0. Every insertion
  // must go through this place, since the binary search relies on the order.
  return std::lower_bound(
      table.begin(), table.end(), connId,
      [](const auto& record, std::int8_t id) { return record->getConnId() < id; });
}

// The record for `connId`, or the table's end.
template <class Table>
auto find(Table& table, std::int8_t connId) {
  const auto place = position(table, connId);
  // lower_bound gives the first id that is not smaller, so the id must still be compared: with ids
  // 2, 5 and 9, a search for 6 lands on 9 and has to give the end.
  return place != table.end() && (*place)->getConnId() == connId ? place : table.end();
}

}  // namespace

// Keeps one record per id. When an id is reused, the cleaner is told about the old record before
// it is overwritten, because the table may hold the last reference to it.
void Host::addConnection(std::shared_ptr<Connection> connection) {
  const auto found = find(connections_, connection->getConnId());
  if (found != connections_.end()) {
    cleaner_.recordLeft(**found);
    *found = std::move(connection);
  } else {
    // std::move is only a cast here: the pointer is emptied inside insert(), after position() has
    // read the id, in whatever order the arguments are evaluated.
    connections_.insert(position(connections_, connection->getConnId()), std::move(connection));
    connections_.shrink_to_fit();  // the table of each of thousands of hosts stays small
  }
}

void Host::removeConnection(std::int8_t connId) {
  const auto found = find(connections_, connId);
  if (found != connections_.end()) {
    // Must come before erase(), which invalidates found and may destroy the record. An unknown id
    // is ignored.
    cleaner_.recordLeft(**found);
    connections_.erase(found);
  }
}

std::shared_ptr<Connection> Host::getConnection(std::int8_t connId) const {
  const auto found = find(connections_, connId);
  return found != connections_.end() ? *found : nullptr;
}

// For callers that cannot go on without the record: an unknown id throws std::out_of_range, where
// getConnection() gives null.
std::shared_ptr<Connection> Host::requireConnection(std::int8_t connId) const {
  auto connection = getConnection(connId);
  if (!connection) {
    throw std::out_of_range(toString() + " No connection with id " +
                            std::to_string(static_cast<int>(connId)));
  }
  return connection;
}

// Lengths count bytes. Up to 63 any text goes as a plain message; from 64 to 95 only a text
// without a leading slash goes, as an extended message, which is never run as a command.
// Everything else is logged and dropped whole.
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
  // Both sides are lowered before comparing, and the loop does not stop at the first match, so
  // each connection with that name gets the text.
  const std::string wanted = RightsStore::toLowerCase(username);
  // A copy: nothing sent changes the table, but the loop must not depend on it.
  const auto table = connections_;
  for (const auto& connection : table) {
    if (RightsStore::toLowerCase(connection->getUsername()) == wanted) {
      sendMessageToConnection(connection->getConnId(), text);
    }
  }
}

void Host::execute(const MessageResponse& message) {
  const auto connection = requireConnection(message.getConnectionId());
  const std::string& username = connection->getUsername();
  const std::string& text = message.getMessage();
  // The search starts after the prefix character. In "!kick bob" the space is at 5, so the command
  // is the 4 characters from 1, "kick", and the parameters are " bob". Without a space the command
  // runs to the end, and a lone prefix gives an empty command.
  const auto space = text.find(' ', 1);
  const std::string command =
      text.size() < 2 ? "" : text.substr(1, space == std::string::npos ? space : space - 1);
  // The leading space stays, so the translation and the parameters can be joined as they are:
  // "/kick" and " bob" give "/kick bob".
  const std::string parameters = space == std::string::npos ? "" : text.substr(space);

  LOG4CPLUS_INFO(logger(),
                 username << " is trying to execute " << prefix_ << command << parameters);
  // The command may be removed from another host's window between the two look-ups; it is
  // then refused like any command that does not exist.
  const auto translation =
      Pitwarden::checkRights(username, command) ? Pitwarden::getTranslation(command) : std::nullopt;
  // Empty both when the user lacks the right and when the command has no translation.
  if (!translation) {
    LOG4CPLUS_INFO(logger(), username << " is NOT authorized for " << prefix_ << command);
    return;
  }
  LOG4CPLUS_INFO(logger(), username << " is authorized for " << prefix_ << command);
  // Logged before sendMessage() checks the length, so the log can also hold a command that was
  // then too long to send.
  logCommand(std::make_shared<const LoggedCommand>(
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()), username,
      command, *translation, parameters));
  sendMessage(*translation + parameters);
}

void Host::logCommand(std::shared_ptr<const LoggedCommand> command) {
  // Once full, the log is a ring: the newest entry takes the place of the oldest.
  if (loggedCommands_.size() < COMMAND_LOG_SIZE) {
    loggedCommands_.push_back(std::move(command));
    return;
  }
  loggedCommands_[oldestCommand_] = std::move(command);
  // Moves on to the entry that is now the oldest. With room for three, D replaces A in A B C,
  // giving D B C with the oldest at 1.
  oldestCommand_ = (oldestCommand_ + 1) % loggedCommands_.size();
}

// Unrolls the ring in two pieces, from the oldest entry to the end and then from the start up to
// it: D B C with the oldest at 1 comes out as B C D. The entries themselves are shared, not
// copied.
std::vector<std::shared_ptr<const LoggedCommand>> Host::getLoggedCommands() const {
  std::vector<std::shared_ptr<const LoggedCommand>> oldestFirst;
  oldestFirst.reserve(loggedCommands_.size());
  const auto oldest = loggedCommands_.begin() + static_cast<std::ptrdiff_t>(oldestCommand_);
  oldestFirst.insert(oldestFirst.end(), oldest, loggedCommands_.end());
  oldestFirst.insert(oldestFirst.end(), loggedCommands_.begin(), oldest);
  return oldestFirst;
}

void Host::clearAllButtons(std::int8_t connId) {
  send(ButtonFunctionRequest{ButtonSubtype::CLEAR, static_cast<std::uint8_t>(connId), 0, 0},
       " Failed to clear all buttons!");
}

void Host::createTextButton(std::int32_t typeIn, const std::string& text,
                            const ButtonGeometry& geometry, std::int32_t clickId,
                            std::int32_t style, std::int8_t connId) {
  // Keeps the low byte only, so values outside 0 to 255 wrap instead of being clamped: 300 becomes
  // 44.
  const auto low8 = [](std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); };
  ButtonRequest request;
  request.requestInfo = low8(req_ % 256 + 1);
  request.connectionId = static_cast<std::uint8_t>(connId);
  request.text = text;
  request.height = low8(geometry.height);
  request.width = low8(geometry.width);
  request.left = low8(geometry.left);
  request.top = low8(geometry.top);
  request.clickId = low8(clickId);
  request.typeIn = low8(typeIn);
  request.style = low8(style);
  send(request, " Failed to create Text button!");
}

void Host::createButton(const std::string& text, const ButtonGeometry& geometry,
                        std::int32_t clickId, std::int32_t style, std::int8_t connId) {
  createTextButton(0, text, geometry, clickId, style, connId);
}

// An id without a record throws, but a connection that is not an admin is ignored without a
// message.
void Host::displayAdminPanel(std::int8_t connId) {
  const auto connection = requireConnection(connId);
  if (connection->isAdmin()) {
    connection->setCurrentScreen(std::make_shared<AdminMainScreen>(*connection));
  }
}

void Host::clickButton(Connection& connection, std::uint8_t clickId, bool rightClick) {
  // A copy: the screen may hand the connection another one, and it must live until then.
  const auto screen = connection.getCurrentScreen();
  if (screen) {
    // Whatever processClicks() returns becomes the current screen, even the same one, which is
    // then redrawn with a fresh time-out. A null clears the buttons and leaves no screen.
    connection.setCurrentScreen(screen->processClicks(clickId, rightClick));
  }
}

void Host::updateTexts(Connection& connection, std::uint8_t clickId, const std::string& text) {
  const auto screen = connection.getCurrentScreen();
  if (screen) {
    // Unlike a click, this does not go through setCurrentScreen(), so the update itself neither
    // redraws the screen nor restarts its time-out here.
    screen->updateTexts(clickId, text);
  }
}
