#pragma once

#include <string>

#include "InSimListener.h"

class Host;

// Turns the packets of one InSim session into calls on its Host. Never lets a failure
// out to the client: each one is logged and the next packet is handled normally.
class HostListener : public InSimListener {
 public:
  explicit HostListener(Host& host);

  void packetReceived(const InSimResponse& response) override;

 private:
  // Opens the admin window, runs a prefixed command, or only logs the chat line.
  void received(const MessageResponse& message);
  // A "/i" message nobody saw: taken as the same text typed in chat when it starts with the
  // prefix; anything else is another InSim program's, and left alone.
  void received(const InSimInfoResponse& message);
  void typed(std::int8_t connId, const std::string& text);
  void received(const ButtonClickedResponse& click);
  void received(const ButtonTypeResponse& typed);
  void received(const NewConnectionResponse& connection);
  void received(const ConnectionLeaveResponse& left);
  // Every other kind, the replies to the all-players request among them: nothing.
  void received(const ResponseHeader&) {}

  Host& host_;
  const std::string windowCommand_;  // the prefix and Host::WINDOW_COMMAND
};
