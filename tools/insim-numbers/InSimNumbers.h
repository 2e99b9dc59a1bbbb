#pragma once

#include <cstddef>
#include <cstdint>

// The InSim numbers that the developers' programs (the simulated host, the benchmark's driver
// and its minimal relay) speak: packet types, subtypes, sizes. Kept apart from the service's own
// table on purpose, so that these programs stay an independent check of what it sends.
namespace insimnumbers {

enum Type : std::uint8_t {
  ISP_ISI = 1,
  ISP_VER = 2,
  ISP_TINY = 3,
  ISP_MSO = 11,
  ISP_III = 12,
  ISP_MST = 13,
  ISP_MTC = 14,
  ISP_NCN = 18,
  ISP_CNL = 19,
  ISP_NPL = 21,
  ISP_MSX = 39,
  ISP_BFN = 42,
  ISP_BTN = 45,
  ISP_BTC = 46,
  ISP_BTT = 47,
};

// IS_TINY subtypes.
enum TinySubtype : std::uint8_t {
  TINY_NONE = 0,
  TINY_CLOSE = 2,
  TINY_NCN = 13,
  TINY_NPL = 14,
};

// IS_BFN subtypes.
constexpr std::uint8_t BFN_CLEAR = 1;

constexpr std::size_t HEADER_SIZE = 4;
constexpr std::size_t MAX_PACKET_SIZE = 1020;
constexpr std::size_t ISI_SIZE = 44;
constexpr std::size_t MST_SIZE = 68;
// The version the programs speak, and the prefix byte's place in IS_ISI.
constexpr std::uint8_t INSIM_VERSION = 10;
constexpr std::size_t ISI_PREFIX_OFFSET = 9;

}  // namespace insimnumbers
