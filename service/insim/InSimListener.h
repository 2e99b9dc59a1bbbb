#pragma once

#include "insim/Responses.h"

// Receives every packet of one InSim session, in arrival order, on the session's
// receiving thread.
class InSimListener {
 public:
  virtual ~InSimListener() = default;
  virtual void packetReceived(const InSimResponse& response) = 0;
};
