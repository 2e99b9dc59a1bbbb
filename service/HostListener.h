#pragma once

#include "insim/InSimListener.h"

class Host;

// Turns the packets of one InSim session into calls on its Host. Never lets a failure
// out to the client: each one is logged and the next packet is handled normally.
class HostListener : public InSimListener {
 public:
  explicit HostListener(Host& host) : host_(host) {}

  void packetReceived(const InSimResponse& response) override;

 private:
  void dispatch(const InSimResponse& response);
  // Opens the admin window, runs a prefixed command, or only logs the chat line.
  void messageReceived(const MessageResponse& message);

  Host& host_;
};
