#pragma once

#include <chrono>
#include <functional>

#include "InSimPackets.h"
#include "PacketReader.h"
#include "UniqueFd.h"

// One accepted InSim connection seen from the host's side: a non-blocking socket, the
// packets received on it and the bytes still to send. Reads take everything that has
// arrived; sends go out in as few writes as the socket allows.
class Session {
 public:
  using Clock = std::chrono::steady_clock;
  using PacketHandler = std::function<void(insim::Packet, Clock::time_point arrived)>;

  explicit Session(UniqueFd socket);

  int fd() const { return socket_.get(); }

  // Packets appended here leave at the next flush().
  insim::Bytes& outgoing() { return outgoing_; }
  // Writes what the socket takes now; the rest waits for the next call. False once the
  // connection is broken.
  bool flush();

  // Reads everything that has arrived and hands over each whole packet, stamped with the
  // time its read returned. False once the peer has closed or the stream is broken.
  bool receive(const PacketHandler& handler);

 private:
  UniqueFd socket_;
  PacketReader reader_;
  insim::Bytes outgoing_;
  std::size_t sent_ = 0;
};
