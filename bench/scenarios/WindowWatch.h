#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "InSimPackets.h"

// Watches what a relay draws for one connection of a host: the admin window is on the wire
// once a clear of that connection's buttons (BFN_CLEAR) has been followed by the main
// menu's buttons.
class WindowWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int MAIN_MENU_BUTTONS = 4;

  explicit WindowWatch(std::uint8_t ucid) : ucid_(ucid) {}

  // Feed every packet the host receives.
  void packetArrived(insim::Packet packet, Clock::time_point arrived);
  std::optional<Clock::time_point> shownAt() const { return shownAt_; }

 private:
  const std::uint8_t ucid_;
  bool cleared_ = false;
  int buttons_ = 0;
  std::optional<Clock::time_point> shownAt_;
};
