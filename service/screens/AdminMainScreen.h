/*
 * Declares the menu screen and the button ids that its drawing and click handling share.
 */
#pragma once

#include <cstdint>

#include "Screen.h"

class ScreenCanvas;

// The admin window's main menu: the three panels and Close.
class AdminMainScreen : public Screen {
 public:
  // Ids must differ within the menu, since a click carries nothing else to tell buttons apart.
  static constexpr std::uint8_t CLOSEBUTTON = 1;
  static constexpr std::uint8_t COMMANDLISTBUTTON = 2;
  static constexpr std::uint8_t ADMINRIGHTSBUTTON = 3;
  static constexpr std::uint8_t LASTCOMMANDSBUTTON = 13;

  explicit AdminMainScreen(ScreenCanvas& canvas);

  std::shared_ptr<Screen> processClicks(std::uint8_t clickId, bool rightClick) override;
  void updateTexts(std::uint8_t clickId, const std::string& text) override;
  void display() override;

 private:
  ScreenCanvas& canvas_;
};
