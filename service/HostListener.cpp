#include "HostListener.h"

#include <memory>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "Connection.h"
#include "FailureText.h"
#include "Host.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.HostListener");
  return instance;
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
      break;
  }
}
