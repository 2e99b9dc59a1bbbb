#pragma once

#include <ostream>
#include <string>

namespace lfssim {
struct Packet;
}

// One button as a connection is shown it: what a screen drew, as the simulated host received
// it or as a recording canvas kept it.
struct Button {
  std::string text;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int clickId = 0;
  int style = 0;
  int typeIn = 0;

  static Button from(const lfssim::Packet& packet);
  bool operator==(const Button&) const = default;
};
void PrintTo(const Button& button, std::ostream* out);
