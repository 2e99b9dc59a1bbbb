/*
 * Turns a received button packet into a Button and prints one readably for test failure messages.
 */
#include "Button.h"

#include "SimulatedHost.h"

// The values follow the member order of Button, not the byte order of the packet.
Button Button::from(const lfssim::Packet& p) {
  return {p.text(12, 240), p.at(8), p.at(9), p.at(10), p.at(11), p.at(4), p.at(6), p.at(7)};
}

void PrintTo(const Button& b, std::ostream* out) {
  *out << "{\"" << b.text << "\" L=" << b.left << " T=" << b.top << " W=" << b.width
       << " H=" << b.height << " id=" << b.clickId << " style=" << b.style << " typeIn=" << b.typeIn
       << "}";
}
