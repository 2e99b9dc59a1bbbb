#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "PanelNavigation.h"
#include "Screen.h"

class ScreenCanvas;

// Edits the command table: ten commands a page, each with Del, its name and a type-in
// showing and editing its translation; two type-ins and Add for a new command. Every
// change goes to the rights store at once, which rewrites its files.
class CommandListPanel : public Screen {
 public:
  static constexpr std::uint8_t PREVBUTTON = PanelNavigation::PREVBUTTON;
  static constexpr std::uint8_t NEXTBUTTON = PanelNavigation::NEXTBUTTON;
  static constexpr std::uint8_t BACKTOMAIN = PanelNavigation::BACKTOMAIN;
  static constexpr std::uint8_t CLOSEBUTTON = PanelNavigation::CLOSEBUTTON;
  static constexpr std::uint8_t NEWCOMMANDBUTTON = 8;
  static constexpr std::uint8_t NEWEFFECTBUTTON = 9;
  static constexpr std::uint8_t ADDBUTTON = 10;

  static constexpr std::int32_t COMMANDS_PER_PAGE = 10;

  explicit CommandListPanel(ScreenCanvas& canvas);

  std::shared_ptr<Screen> processClicks(std::uint8_t clickId, bool rightClick) override;
  void updateTexts(std::uint8_t clickId, const std::string& text) override;
  void display() override;

 private:
  std::weak_ptr<CommandListPanel> weakSelf();

  ScreenCanvas& canvas_;
  std::int32_t page_ = 1;
  // What the latest drawing showed under each generated click id.
  std::map<std::uint8_t, std::string> delMap_;
  std::map<std::uint8_t, std::string> editMap_;
  std::string newCommand_;
  std::string newEffect_;
};
