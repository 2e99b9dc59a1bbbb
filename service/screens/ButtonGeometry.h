#pragma once

#include <cstdint>

// Where a button sits and how big it is, in InSim's button units (0 to 200 across and
// down). Each value reaches the host as its low 8 bits.
struct ButtonGeometry {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
