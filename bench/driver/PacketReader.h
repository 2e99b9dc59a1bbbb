#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "InSimPackets.h"

// Cuts a received byte stream into whole InSim packets. Bytes are read straight into its
// buffer (space(), then filled()); next() hands out each whole packet in turn.
class PacketReader {
 public:
  // At least `wanted` writable bytes after what has arrived so far.
  std::span<std::uint8_t> space(std::size_t wanted);
  void filled(std::size_t count);

  // The next whole packet, or an empty span when none is whole yet or the stream broke.
  // The packet stays valid until space() is called again.
  insim::Packet next();
  // A Size byte of 0 was read: nothing after it can be framed.
  bool broken() const { return broken_; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte received
  bool broken_ = false;
};
