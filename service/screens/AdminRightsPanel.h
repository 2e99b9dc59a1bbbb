#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Authorization.h"
#include "PanelNavigation.h"
#include "Screen.h"

class ScreenCanvas;

// Edits who may run what: one row per admin with a Del button, the name and one cell per
// command that grants or revokes it; a type-in and Add for a new admin. Every change goes
// to the rights store at once, which rewrites admins.txt.
class AdminRightsPanel : public Screen {
 public:
  static constexpr std::uint8_t PREVBUTTON = PanelNavigation::PREVBUTTON;
  static constexpr std::uint8_t NEXTBUTTON = PanelNavigation::NEXTBUTTON;
  static constexpr std::uint8_t BACKTOMAIN = PanelNavigation::BACKTOMAIN;
  static constexpr std::uint8_t CLOSEBUTTON = PanelNavigation::CLOSEBUTTON;
  static constexpr std::uint8_t NEWADMINBUTTON = 11;
  static constexpr std::uint8_t ADDADMINBUTTON = 12;

  static constexpr std::int32_t CELLS_PER_LINE = 4;
  static constexpr std::int32_t LINE_HEIGHT = 10;
  static constexpr std::int32_t CELL_WIDTH = 15;
  static constexpr std::int32_t FIRST_CELL_LEFT = 45;
  static constexpr std::int32_t BAND_TOP = 40;
  static constexpr std::int32_t BAND_HEIGHT = 120;

  explicit AdminRightsPanel(ScreenCanvas& canvas);

  std::shared_ptr<Screen> processClicks(std::uint8_t clickId, bool rightClick) override;
  void updateTexts(std::uint8_t clickId, const std::string& text) override;
  void display() override;

  // Height of one admin's row: one line per four commands, at least one line.
  static std::int32_t rowHeight(std::size_t commands);
  // Admin rows that fit one page with this many commands; 0 when not even one fits.
  static std::int32_t rowsPerPage(std::size_t commands);

 private:
  std::weak_ptr<AdminRightsPanel> weakSelf();
  // What each look of a cell means, beside the rows, with the generated ids from `n` on.
  void drawLegend(std::uint8_t& n);

  ScreenCanvas& canvas_;
  std::int32_t page_ = 1;
  // What the latest drawing showed under each generated click id.
  std::map<std::uint8_t, Authorization> authorizationMap_;
  std::map<std::uint8_t, std::string> delMap_;
  std::string newAdmin_;
};
