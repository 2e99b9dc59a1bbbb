/*
 * Turns each incoming InSim packet into a call on the Host. packetReceived is the entry point and
 * the failure boundary: it hands the packet to dispatch, which picks the Host operation by packet
 * type, and logs what that throws. Chat text takes one more step through messageReceived, which
 * sorts it by its prefix.
 */
#include "HostListener.h"

#include <memory>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "Connection.h"
#include "FailureText.h"
#include "Host.h"
#include "RightsStore.h"

namespace {

// The function-local static puts the lookup off until the first record, so no logger is requested
// during static initialization.
log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.HostListener");
  return instance;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because lower-casing keeps the length, so texts of different
  // length need no copies. Only A to Z are folded.
  return a.size() == b.size() && RightsStore::toLowerCase(a) == RightsStore::toLowerCase(b);
}

std::string idText(std::int8_t connId) {
  // Streamed as it is, a std::int8_t prints as a character: 65 would show as "A" instead of "65".
  return std::to_string(static_cast<int>(connId));
}

}  // namespace

void HostListener::packetReceived(const InSimResponse& response) {
  LOG4CPLUS_DEBUG(logger(), "Received packet:" << toString(response.getPacketType()));
  try {
    dispatch(response);
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(
        logger(),
        withFailure("Something went wrong while processing a packet inside Lapwatch.", e));
  } catch (...) {
    LOG4CPLUS_ERROR(logger(), "Something went wrong while processing a packet inside Lapwatch.");
  }
}

void HostListener::dispatch(const InSimResponse& response) {
  switch (response.getPacketType()) {
    case PacketType::MESSAGE_OUT:
      // The casts are made on references, so a packet whose class does not match its type throws
      // std::bad_cast, which packetReceived logs, rather than yielding a null pointer.
      messageReceived(dynamic_cast<const MessageResponse&>(response));
      break;
    case PacketType::BUTTON_CLICKED: {
      const auto& packet = dynamic_cast<const ButtonClickedResponse&>(response);
      host_.clickButton(*host_.requireConnection(packet.getConnectionId()), packet.getClickId(),
                        packet.isRightClick());
      break;
    }
    case PacketType::BUTTON_TYPED: {
      const auto& packet = dynamic_cast<const ButtonTypeResponse&>(response);
      host_.updateTexts(*host_.requireConnection(packet.getConnectionId()), packet.getClickId(),
                        packet.getText());
      break;
    }
    case PacketType::NEW_CONNECTION: {
      const auto& packet = dynamic_cast<const NewConnectionResponse&>(response);
      host_.addConnection(std::make_shared<Connection>(
          host_, packet.getId(), packet.isAdmin(), packet.getUsername(), packet.getPlayerName()));
      LOG4CPLUS_DEBUG(logger(), "New Connection");
      break;
    }
    case PacketType::CONNECTION_LEFT: {
      const auto& packet = dynamic_cast<const ConnectionLeaveResponse&>(response);
      host_.removeConnection(packet.getId());
      LOG4CPLUS_DEBUG(logger(), "Connection left");
      break;
    }
    default:
      // Other packet types need no action here; packetReceived has already logged their type.
      break;
  }
}

void HostListener::messageReceived(const MessageResponse& message) {
  const std::string& text = message.getMessage();
  const std::int8_t connId = message.getConnectionId();
  const char prefix = host_.getPrefix();
  // The window command starts with the prefix too, so it must be tested before the general branch,
  // which would otherwise pass it to execute. The whole text has to match: with a trailing space
  // it goes to execute instead.
  if (equalsIgnoringCase(text, prefix + std::string(Host::WINDOW_COMMAND))) {
    LOG4CPLUS_DEBUG(logger(), host_.toString()
                                  << " Admin GUI invoked by ConnId: " << idText(connId));
    host_.displayAdminPanel(connId);
  } else if (!text.empty() && text.front() == prefix) {
    LOG4CPLUS_DEBUG(logger(), host_.toString()
                                  << " received special message by ConnId: " << idText(connId));
    host_.execute(message);
  }
  LOG4CPLUS_DEBUG(logger(), host_.toString() << " received this msg (" << text
                                             << ") by ConnId: " << idText(connId));
}
