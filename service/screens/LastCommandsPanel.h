#pragma once

#include <cstdint>
#include <string>

#include "LoggedCommand.h"
#include "PanelNavigation.h"
#include "Screen.h"

class ScreenCanvas;

// Shows the host's command log, newest first, six entries a page; changes nothing.
class LastCommandsPanel : public Screen {
 public:
  static constexpr std::uint8_t PREVBUTTON = PanelNavigation::PREVBUTTON;
  static constexpr std::uint8_t NEXTBUTTON = PanelNavigation::NEXTBUTTON;
  static constexpr std::uint8_t BACKTOMAIN = PanelNavigation::BACKTOMAIN;
  static constexpr std::uint8_t CLOSEBUTTON = PanelNavigation::CLOSEBUTTON;

  static constexpr std::int32_t ENTRIES_PER_PAGE = 6;

  explicit LastCommandsPanel(ScreenCanvas& canvas);

  std::shared_ptr<Screen> processClicks(std::uint8_t clickId, bool rightClick) override;
  void updateTexts(std::uint8_t clickId, const std::string& text) override;
  void display() override;

  // "dd/MM/yyyy HH:mm.ss" in UTC, whatever the machine's time zone.
  static std::string formatDate(LoggedCommand::Date date);

 private:
  ScreenCanvas& canvas_;
  std::int32_t page_ = 1;
};
