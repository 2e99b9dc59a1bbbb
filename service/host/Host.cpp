/*
 * Turns what clients type into commands on one host, and keeps the table of who is connected
 * there. A chat text goes through execute(): it is split into word and parameters, answered here
 * if the word is a built-in's, otherwise checked against the shared rights store, translated, sent
 * and entered in the command log. Requests, buttons and messages alike leave through send(), which
 * logs a session failure instead of passing it on. Changes to the table or the log end in
 * shownChanged(), so that whoever shows the host can follow.
 */
#include "Host.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <string_view>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "AdminMainScreen.h"
#include "ChatBuiltins.h"
#include "Connection.h"
#include "ExecutorCheck.h"
#include "FailureText.h"
#include "HostListener.h"
#include "HostLogContext.h"
#include "HostsFile.h"
#include "InSimError.h"
#include "Responses.h"
#include "RightsStore.h"

namespace {

// Made on first use, so it does not depend on the order in which static objects are initialized.
log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Host");
  return instance;
}

// hosts.txt refuses what InSim's init cannot carry.
static_assert(HostsFile::MAX_PASSWORD_LENGTH == InitRequest::MAX_PASSWORD_LENGTH);

// Info requests carry a non-zero request info; the host ignores them otherwise.
constexpr std::uint8_t INFO_REQUEST = 1;

}  // namespace

// The members are initialized in the order the class declares them: text_ is ready when the
// session takes toString(), and `hostname` is moved from only there, after hostname_ has been
// copied from it.
Host::Host(asio::any_io_executor strand, RightsStore& store, ConnectionBudget& budget,
           std::string hostname, int port, std::string password, char prefix,
           SessionTimeouts timeouts, std::function<void()> sessionChanged,
           const LogWriter* logWriter)
    : strand_(std::move(strand)),
      store_(store),
      hostname_(hostname),
      port_(port),
      text_("[" + hostname_ + ":" + std::to_string(port_) + "]"),
      prefix_(prefix),
      records_(logger(), logWriter),
      cleaner_(strand_, [this](std::int8_t connId) { clearAllButtons(connId); }),
      session_(
          strand_, budget, toString(), std::move(hostname), port, std::move(password), prefix,
          timeouts, [this] { return std::make_shared<HostListener>(*this); },
          [this] { sessionOpened(); }, std::move(sessionChanged)) {
  // At once, as the host is made: its connect starts even before the loop runs.
  session_.open();
}

Host::~Host() = default;

std::string Host::address() const {
  return hostname_ + ":" + std::to_string(port_);
}

// Asked anew for each session opened, because the connection table outlives a reopen and may have
// gone stale meanwhile.
void Host::sessionOpened() {
  requestAllConnections();
  requestAllPlayers();
}

void Host::requestAllConnections() {
  send(TinyRequest{Tiny::ALL_CONNECTIONS, INFO_REQUEST}, " Failed to request all connections!");
}

void Host::requestAllPlayers() {
  send(TinyRequest{Tiny::ALL_PLAYERS, INFO_REQUEST}, " Failed to request all players!");
}

void Host::close(std::chrono::milliseconds timeout, std::function<void()> done) {
  assert(runsOn(strand_));
  // Stopped before the session closes, so that no window time-out sends a button request on a
  // session that is ending.
  cleaner_.stop();
  session_.close(timeout, std::move(done));
}

void Host::reopen(std::string password, char prefix) {
  assert(runsOn(strand_));
  prefix_ = prefix;
  session_.reopen(std::move(password), prefix);
}

// Only InSimError is caught; any other exception reaches the caller. True means that the session
// took the request, not that the host has acted on it.
bool Host::send(const InSimRequest& request, const char* failureMessage) {
  try {
    session_.send(request);
    return true;
  } catch (const InSimError& e) {
    LOG4CPLUS_ERROR(logger(), withFailure(toString() + failureMessage, e));
    return false;
  }
}

namespace {

// Where the record for `connId` is or would go in a table sorted by connection id.
template <class Table>
auto position(Table& table, std::int8_t connId) {
  // Ids compare as signed bytes, so negative ones sort before 0. With ids 1, 4 and 7 in the table,
  // 5 gives the place of 7, which is where a record for 5 is to be inserted.
  return std::lower_bound(
      table.begin(), table.end(), connId,
      [](const auto& record, std::int8_t id) { return record->getConnId() < id; });
}

// The record for `connId`, or the table's end.
template <class Table>
auto find(Table& table, std::int8_t connId) {
  const auto place = position(table, connId);
  return place != table.end() && (*place)->getConnId() == connId ? place : table.end();
}

}  // namespace

void Host::addConnection(std::shared_ptr<Connection> connection) {
  const auto found = find(connections_, connection->getConnId());
  if (found != connections_.end()) {
    // The cleaner gets a reference to the old record, so it must be told before the assignment,
    // which may destroy that record.
    cleaner_.recordLeft(**found);
    *found = std::move(connection);
  } else {
    // std::move is only a cast here: the id can still be read for the position, as the pointer is
    // taken inside insert().
    connections_.insert(position(connections_, connection->getConnId()), std::move(connection));
    connections_.shrink_to_fit();  // the table of each of thousands of hosts stays small
  }
  shownChanged();
}

void Host::removeConnection(std::int8_t connId) {
  const auto found = find(connections_, connId);
  if (found != connections_.end()) {
    // Told before the erase for the same reason as in addConnection(): the reference must still
    // name a live record.
    cleaner_.recordLeft(**found);
    connections_.erase(found);
    shownChanged();
  }
}

std::shared_ptr<Connection> Host::getConnection(std::int8_t connId) const {
  const auto found = find(connections_, connId);
  return found != connections_.end() ? *found : nullptr;
}

std::shared_ptr<Connection> Host::requireConnection(std::int8_t connId) const {
  auto connection = getConnection(connId);
  if (!connection) {
    throw std::out_of_range(toString() + " No connection with id " +
                            std::to_string(static_cast<int>(connId)));
  }
  return connection;
}

bool Host::sendMessage(const std::string& text) {
  if (text.size() <= MAX_COMMAND_LENGTH) {
    return send(MessageRequest{text}, " Failed to Send Message!");
  }
  // Texts of 64 to 95 bytes go out in the extended form, but only without a leading slash. A chat
  // text of 70 bytes is sent, while a command of 70 bytes is refused and logged below.
  if (!text.starts_with('/') && text.size() <= MAX_MESSAGE_LENGTH) {
    return send(MessageExtendedRequest{text}, " Failed to Send Message!");
  }
  if (text.starts_with('/')) {
    LOG4CPLUS_ERROR(logger(), toString() << " Command not sent: it is " << text.size()
                                         << " bytes long and the host takes at most "
                                         << MAX_COMMAND_LENGTH << ".");
  } else {
    LOG4CPLUS_ERROR(logger(), toString() << " Message not sent: it is " << text.size()
                                         << " bytes long and the host takes at most "
                                         << MAX_MESSAGE_LENGTH << ".");
  }
  return false;
}

void Host::sendMessageToConnection(std::int8_t connId, const std::string& text) {
  send(MessageToConnectionRequest{static_cast<std::int32_t>(connId), text, 0},
       " Failed to create Send Message to Connection!");
}

void Host::warnUsername(const std::string& username, const std::string& text) {
  const std::string wanted = RightsStore::toLowerCase(username);
  // A copy: nothing sent changes the table, but the loop must not depend on it.
  const auto table = connections_;
  // A user name connected more than once gets the text on each of its connections.
  for (const auto& connection : table) {
    if (RightsStore::toLowerCase(connection->getUsername()) == wanted) {
      sendMessageToConnection(connection->getConnId(), text);
    }
  }
}

void Host::execute(const MessageResponse& message) {
  execute(message.getConnectionId(), message.getMessage());
}

// The word must match exactly, letter case included. The pointer returned leads into builtins_
// itself, which answer() needs to tell the two built-ins apart.
const BuiltinCommand* Host::builtinNamed(const std::string& command) const {
  for (const BuiltinCommand* builtin : {&builtins_.help, &builtins_.admins}) {
    if (command == builtin->word) {
      // The store is asked only after a built-in's word has matched; a translation found there
      // lets the command of commands.txt win.
      return store_.getTranslation(command) ? nullptr : builtin;
    }
  }
  return nullptr;
}

bool Host::isAdminHere(const std::string& username) const {
  return store_.holdsAnyOn(username, hostRef());
}

bool Host::mayAsk(const BuiltinCommand& builtin, const std::string& username) const {
  switch (builtin.audience) {
    case BuiltinCommand::Audience::EVERYBODY:
      return true;
    case BuiltinCommand::Audience::ADMINS:
      return isAdminHere(username);
    case BuiltinCommand::Audience::NOBODY:
      break;
  }
  return false;
}

void Host::answer(const BuiltinCommand& builtin, const Connection& asking) {
  std::vector<std::string> lines;
  // Compared by address, so the caller must pass the member of builtins_ and not a copy; anything
  // else is answered as the admins command.
  if (&builtin == &builtins_.help) {
    lines = ChatBuiltins::helpAnswer(
        prefix_, store_.commandsHeldOn(asking.getUsername(), hostRef()), asking.isAdmin());
  } else {
    std::vector<ChatBuiltins::ConnectedAdmin> admins;
    for (const auto& connection : connections_) {
      if (isAdminHere(connection->getUsername())) {
        admins.push_back({connection->getPlayerName(), connection->getUsername()});
      }
    }
    lines = ChatBuiltins::adminsAnswer(admins);
  }
  for (const auto& line : lines) {
    sendMessageToConnection(asking.getConnId(), line);
  }
}

void Host::execute(std::int8_t connId, const std::string& text) {
  // This shared_ptr keeps the record alive to the end of the run, and with it the user name
  // referred to below.
  const auto connection = requireConnection(connId);
  const std::string& username = connection->getUsername();
  // The search starts after the prefix. In "!kick Bob" the space is at 5, so the command is the 4
  // characters "kick" and the parameters are " Bob", their space kept to separate them from the
  // translation. A text of the prefix alone gives an empty command. The first character is skipped
  // without being compared with prefix_.
  const auto space = text.find(' ', 1);
  std::string command =
      text.size() < 2 ? "" : text.substr(1, space == std::string::npos ? space : space - 1);
  std::string parameters = space == std::string::npos ? "" : text.substr(space);
  const std::string_view prefix(&prefix_, 1);
  // One time for the command's records and its entry in the command log.
  const auto now = LogRecorder::now();
  std::optional<std::string> translation;
  {
    // The command's own records carry the host in the logging context; the send's lines name
    // it themselves.
    const HostLogContext context(text_);
    records_.log(log4cplus::INFO_LOG_LEVEL, now,
                 {username, " is trying to execute ", prefix, command, parameters});
    // Built-ins are settled before the rights lookup and return from here whether allowed or not,
    // so neither commandsRun_ nor commandsRefused_ counts them.
    if (const BuiltinCommand* builtin = builtinNamed(command)) {
      const bool may = mayAsk(*builtin, username);
      records_.log(
          log4cplus::INFO_LOG_LEVEL, now,
          {username, may ? " is authorized for " : " is NOT authorized for ", prefix, command});
      if (may) {
        answer(*builtin, *connection);
      }
      return;
    }
    // The command may be removed from another host's window at any time; it is then refused
    // like any command that does not exist.
    translation = store_.getAuthorizedTranslation(username, command, hostRef());
    if (!translation) {
      ++commandsRefused_;
      records_.log(log4cplus::INFO_LOG_LEVEL, now,
                   {username, " is NOT authorized for ", prefix, command});
      return;
    }
    records_.log(log4cplus::INFO_LOG_LEVEL, now,
                 {username, " is authorized for ", prefix, command});
  }
  // Built in a member so that its capacity is reused from one command to the next. The translation
  // is copied, not moved, since the log entry still needs it.
  outgoing_.assign(*translation).append(parameters);
  // Only what went to the host is in the command log: a command too long to send is not shown
  // there as run.
  if (!sendMessage(outgoing_)) {
    // Counts a command whose text grew too long as well as one the session failed to take. A
    // translation of 10 bytes with 54 bytes of parameters makes 64, one over the limit.
    ++commandsRefused_;
    return;
  }
  ++commandsRun_;
  // The entry carries the same time as the records above, cut to whole milliseconds. The strings
  // are moved because nothing after this uses them.
  logCommand(std::make_shared<const LoggedCommand>(
      std::chrono::floor<std::chrono::milliseconds>(now), username, std::move(command),
      *std::move(translation), std::move(parameters)));
}

void Host::logCommand(std::shared_ptr<const LoggedCommand> command) {
  loggedCommands_.add(std::move(command));
  shownChanged();
}

void Host::shownChanged() const {
  // The callback is optional: until onShownChange() has set one, changes go untold.
  if (shownChange_) {
    shownChange_();
  }
}

void Host::clearAllButtons(std::int8_t connId) {
  // The cast keeps the id's 8 bits, so an id held as -56 goes out as 200.
  send(ButtonFunctionRequest{ButtonSubtype::CLEAR, static_cast<std::uint8_t>(connId), 0, 0},
       " Failed to clear all buttons!");
}

void Host::createTextButton(std::int32_t typeIn, const std::string& text,
                            const ButtonGeometry& geometry, std::int32_t clickId,
                            std::int32_t style, std::int8_t connId) {
  // Values wrap instead of being refused: 200 stays 200, but 300 becomes 44 and -1 becomes 255.
  // Callers must keep positions and sizes within a byte.
  const auto low8 = [](std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); };
  ButtonRequest request;
  request.requestInfo = BUTTON_REQUEST_INFO;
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

void Host::displayAdminPanel(std::int8_t connId) {
  const auto connection = requireConnection(connId);
  // While nobody has been granted the window, being a host administrator is enough. Holding the
  // right without being one never opens it.
  if (connection->isAdmin() &&
      (!store_.windowGranted() || store_.holdsWindow(connection->getUsername(), hostRef()))) {
    // A new screen object each time, so setCurrentScreen() draws it even while a change is
    // pending; inputs held for the previous screen are then dropped, not applied to this one.
    connection->setCurrentScreen(std::make_shared<AdminMainScreen>(*connection));
  }
}
