/*
 * Sorts incoming packets by the type they hold: std::visit picks a received() overload, which
 * finds, adds or removes a connection on the host, or passes text on. Chat lines and accepted /i
 * messages meet in typed(), which chooses between the admin window, a command and a mere log line.
 * An exception from a handler ends in packetReceived(), where it is logged. Between packets the
 * listener keeps just the host reference and the window command.
 */
#include "HostListener.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <variant>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "AsciiCase.h"
#include "Connection.h"
#include "FailureText.h"
#include "Host.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.HostListener");
  return instance;
}

// ASCII letter case, as RightsStore::toLowerCase folds it; without copies, as every chat line
// is compared.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal would read past a shorter b.
  // "!AB" equals "!ab", but "!ab " with its trailing space does not.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

// A stream writes std::int8_t as a character, so id 65 would appear as "A"; through int it reads
// 65.
std::string idText(std::int8_t connId) {
  return std::to_string(static_cast<int>(connId));
}

}  // namespace

// The window command holds the prefix as it was at construction; each session attempt registers a
// new listener, which builds it again.
HostListener::HostListener(Host& host)
    : host_(host), windowCommand_(host.getPrefix() + std::string(Host::WINDOW_COMMAND)) {}

void HostListener::packetReceived(const InSimResponse& response) {
  LOG4CPLUS_DEBUG(logger(), "Received packet:" << toString(getPacketType(response)));
  try {
    // A packet type without its own overload converts to ResponseHeader and is dropped silently,
    // so a new kind needs an overload to have an effect.
    std::visit([this](const auto& packet) { received(packet); }, response);
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(
        logger(),
        withFailure("Something went wrong while processing a packet inside Lapwatch.", e));
  } catch (...) {
    LOG4CPLUS_ERROR(logger(), "Something went wrong while processing a packet inside Lapwatch.");
  }
}

void HostListener::received(const ButtonClickedResponse& click) {
  host_.requireConnection(click.getConnectionId())
      ->clickButton(click.getClickId(), click.isRightClick());
}

void HostListener::received(const ButtonTypeResponse& typed) {
  host_.requireConnection(typed.getConnectionId())
      ->updateTexts(typed.getClickId(), typed.getText());
}

void HostListener::received(const NewConnectionResponse& connection) {
  host_.addConnection(std::make_shared<Connection>(host_, connection.getId(), connection.isAdmin(),
                                                   connection.getUsername(),
                                                   connection.getPlayerName()));
  LOG4CPLUS_DEBUG(logger(), "New Connection");
}

void HostListener::received(const ConnectionLeaveResponse& left) {
  host_.removeConnection(left.getId());
  LOG4CPLUS_DEBUG(logger(), "Connection left");
}

void HostListener::received(const MessageResponse& message) {
  typed(message.getConnectionId(), message.getMessage());
}

void HostListener::received(const InSimInfoResponse& message) {
  const std::string& text = message.getMessage();
  // The empty test must come first, as front() on an empty string is undefined.
  if (text.empty() || text.front() != host_.getPrefix()) {
    LOG4CPLUS_DEBUG(logger(), host_.toString() << " left alone a /i message by ConnId: "
                                               << idText(message.getConnectionId()));
    return;
  }
  LOG4CPLUS_DEBUG(logger(), host_.toString() << " received an unseen message by ConnId: "
                                             << idText(message.getConnectionId()));
  typed(message.getConnectionId(), text);
}

void HostListener::typed(std::int8_t connId, const std::string& text) {
  const char prefix = host_.getPrefix();
  // Tested before the general prefix case, since this command starts with the prefix too and would
  // otherwise go to execute(). The whole line must match: with anything added it is an ordinary
  // command.
  if (equalsIgnoringCase(text, windowCommand_)) {
    LOG4CPLUS_DEBUG(logger(), host_.toString()
                                  << " Admin GUI invoked by ConnId: " << idText(connId));
    host_.displayAdminPanel(connId);
  } else if (!text.empty() && text.front() == prefix) {
    LOG4CPLUS_DEBUG(logger(), host_.toString()
                                  << " received special message by ConnId: " << idText(connId));
    host_.execute(connId, text);
  }
  // Reached after the window and command branches as well, unless one of them throws.
  LOG4CPLUS_DEBUG(logger(), host_.toString() << " received this msg (" << text
                                             << ") by ConnId: " << idText(connId));
}
