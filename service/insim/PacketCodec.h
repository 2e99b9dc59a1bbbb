#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "InSimError.h"
#include "Requests.h"
#include "Responses.h"

// The one place that knows the byte layout of every InSim packet we use.
namespace PacketCodec {

constexpr std::size_t HEADER_SIZE = 4;
constexpr std::size_t MAX_PACKET_SIZE = 1020;

// A packet from the host that does not fit its type's layout.
class MalformedPacket : public InSimError {
 public:
  using InSimError::InSimError;
};

// The whole packet, header included, padded to a multiple of 4. Throws
// std::invalid_argument for a value the packet cannot carry (a text too long for its
// field); nothing is ever cut.
std::vector<std::uint8_t> encode(const InSimRequest& request);
// The same into a buffer of the caller's (its contents replaced), which keeps its capacity
// from one packet to the next.
void encode(const InSimRequest& request, std::vector<std::uint8_t>& packet);

// `packet` is one whole packet, header included, its length Size * 4.
// Throws MalformedPacket when it is too short for its type.
InSimResponse decode(std::span<const std::uint8_t> packet);

}  // namespace PacketCodec
