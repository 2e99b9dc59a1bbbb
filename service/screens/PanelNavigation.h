#pragma once

#include <cstdint>
#include <memory>
#include <optional>

class ScreenCanvas;
class Screen;

// Prev, Next, Back to Main and Close of a panel, in this order, at the panel's places. Prev
// and Next that cannot be used are drawn without the clickable bit, which bounds paging.
struct PanelNavigation {
  static constexpr std::uint8_t PREVBUTTON = 4;
  static constexpr std::uint8_t NEXTBUTTON = 5;
  static constexpr std::uint8_t BACKTOMAIN = 6;
  static constexpr std::uint8_t CLOSEBUTTON = 7;

  struct Place {
    std::int32_t left;
    std::int32_t top;
  };

  Place prev;
  Place next;
  Place back;
  Place close;
  std::int32_t width;

  void draw(ScreenCanvas& canvas, bool prevUsable, bool nextUsable) const;

  // What a click on one of the four does, alike on every panel: Back to Main opens the
  // main menu, Close clears the window and answers none, Prev and Next move `page` and
  // draw the panel again. Nothing when the id is none of the four.
  static std::optional<std::shared_ptr<Screen>> follow(std::uint8_t clickId, Screen& panel,
                                                       std::int32_t& page, ScreenCanvas& canvas);

  // Calls draw(entry, row) for each of the entries on `page` (the first is 1) at `perPage`
  // a page, with the entry's row on that page (the first is 0). Nothing for a page out of
  // range or a perPage of 0.
  template <class Entries, class Draw>
  static void forEachOnPage(const Entries& entries, std::int32_t page, std::int32_t perPage,
                            Draw draw) {
    if (perPage <= 0) {
      return;
    }
    // 64 bits: a page moved far past either end must not overflow.
    std::int64_t row = -(static_cast<std::int64_t>(page) - 1) * perPage;
    for (const auto& entry : entries) {
      if (row >= perPage) {
        break;
      }
      if (row >= 0) {
        draw(entry, static_cast<std::int32_t>(row));
      }
      ++row;
    }
  }
};
