#pragma once

#include "Responses.h"

// Receives every packet of one InSim session, one at a time, in arrival order, on the
// executor of the session's channel (the strand of the host it serves).
class InSimListener {
 public:
  virtual ~InSimListener() = default;
  virtual void packetReceived(const InSimResponse& response) = 0;
};
