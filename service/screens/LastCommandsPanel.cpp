/*
 * Fetches the command log anew on each display(), Prev and Next included, and sorts it newest
 * first. The entries of page_ are then drawn as two lines of buttons each, with ids counted up
 * from FIRST_GENERATED_ID. Clicks go to PanelNavigation::follow, which moves page_ and calls
 * display() again; typed text has no effect here.
 */
#include "LastCommandsPanel.h"

#include <algorithm>
#include <cstdio>

#include "ScreenCanvas.h"
#include "ScreenStyle.h"

namespace {

constexpr PanelNavigation NAVIGATION{{30, 160}, {55, 160}, {5, 160}, {80, 160}, 25};

}  // namespace

LastCommandsPanel::LastCommandsPanel(ScreenCanvas& canvas) : canvas_(canvas) {}

std::string LastCommandsPanel::formatDate(LoggedCommand::Date date) {
  // Calendar arithmetic on the system clock, which counts UTC: no time zone is involved.
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day left over is not negative even for a date
  // before 1970. Milliseconds are dropped, not rounded: 12:34:56.789 reads 12:34.56.
  const auto day = floor<days>(date);
  const year_month_day ymd{day};
  const hh_mm_ss time{floor<seconds>(date - day)};
  char text[40];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d %02d:%02d.%02d",
                static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

void LastCommandsPanel::display() {
  using namespace ScreenStyle;
  std::uint8_t n = FIRST_GENERATED_ID;
  canvas_.createButton("Last Used Commands", {.left = 5, .top = 30, .width = 110, .height = 10},
                       n++, TITLE);

  auto entries = canvas_.getLoggedCommands();
  // Stable: entries of the same millisecond keep the order in which they were logged.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a->getDate() > b->getDate(); });
  const std::string prefix(1, canvas_.getPrefix());
  PanelNavigation::forEachOnPage(
      entries, page_, ENTRIES_PER_PAGE, [&](const auto& entry, std::int32_t row) {
        // Each entry takes two lines of 10: row 5, the last of a page, starts at 140 and ends at
        // 160, where the navigation buttons begin.
        const std::int32_t top = 40 + row * 20;
        canvas_.createButton("^7" + formatDate(entry->getDate()),
                             {.left = 5, .top = top, .width = 40, .height = 10}, n++, LIST);
        canvas_.createButton(entry->getUsername(),
                             {.left = 45, .top = top, .width = 35, .height = 10}, n++, LIST);
        canvas_.createButton("^3" + prefix + "^7" + entry->getCommand(),
                             {.left = 80, .top = top, .width = 35, .height = 10}, n++, LIST);
        // No separator is needed: the parameters bring their own leading blank, or are empty.
        canvas_.createButton("^3" + entry->getEffect() + entry->getParameters(),
                             {.left = 5, .top = top + 10, .width = 110, .height = 10}, n++, LIST);
      });
  const std::int32_t pages = pageCount(static_cast<std::int32_t>(entries.size()), ENTRIES_PER_PAGE);
  NAVIGATION.draw(canvas_, page_ > 1, page_ < pages);
}

std::shared_ptr<Screen> LastCommandsPanel::processClicks(std::uint8_t clickId,
                                                         bool /*rightClick*/) {
  // Close answers a filled optional holding null, which value_or passes on; only an id that is
  // none of the four falls back to this panel.
  return PanelNavigation::follow(clickId, *this, page_, canvas_).value_or(shared_from_this());
}

void LastCommandsPanel::updateTexts(std::uint8_t /*clickId*/, const std::string& /*text*/) {}
