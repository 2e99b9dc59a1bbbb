#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One screen of the in-game admin window, drawn with InSim buttons for one connection of
// one host. The connection record owns the screen it shows; the routing installs whatever
// processClicks answers, clearing the connection's buttons and drawing it anew.
class Screen : public std::enable_shared_from_this<Screen> {
 public:
  virtual ~Screen() = default;

  // The screen the connection shows next: this one, another one, or nullptr to close the
  // window. Right and left clicks act alike on every screen.
  virtual std::shared_ptr<Screen> processClicks(std::uint8_t clickId, bool rightClick) = 0;
  // Text typed into one of the screen's type-in buttons. Nothing is redrawn by the routing:
  // a screen that wants the text visible draws itself again.
  virtual void updateTexts(std::uint8_t clickId, const std::string& text) = 0;
  // Sends every button of the current state; never clears first.
  virtual void display() = 0;

 protected:
  Screen() = default;
};
