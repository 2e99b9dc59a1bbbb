#include "screens/LastCommandsPanel.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "Host.h"
#include "screens/AdminMainScreen.h"
#include "screens/ScreenStyle.h"

namespace {

constexpr PanelNavigation NAVIGATION{{30, 160}, {55, 160}, {5, 160}, {80, 160}, 25};

}  // namespace

LastCommandsPanel::LastCommandsPanel(std::int8_t connectionId, Host& host)
    : host_(host), connectionId_(connectionId) {}

std::string LastCommandsPanel::formatDate(LoggedCommand::Date date) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M.%S", &utc);
  return text;
}

void LastCommandsPanel::display() {
  using namespace ScreenStyle;
  std::uint8_t n = FIRST_GENERATED_ID;
  host_.createButton("Last Used Commands", 10, 110, 5, 30, n++, TITLE, connectionId_);

  auto entries = host_.getLoggedCommands();
  // Stable: entries of the same millisecond keep the order in which they were logged.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a->getDate() > b->getDate(); });
  const std::string prefix(1, host_.getPrefix());
  std::int32_t i = 0;
  for (const auto& entry : entries) {
    ++i;
    if (i <= (page_ - 1) * ENTRIES_PER_PAGE || i > page_ * ENTRIES_PER_PAGE) {
      continue;
    }
    const std::int32_t top = 40 + (i - (page_ - 1) * ENTRIES_PER_PAGE - 1) * 20;
    host_.createButton("^7" + formatDate(entry->getDate()), 10, 40, 5, top, n++, LIST,
                       connectionId_);
    host_.createButton(entry->getUsername(), 10, 35, 45, top, n++, LIST, connectionId_);
    host_.createButton("^3" + prefix + "^7" + entry->getCommand(), 10, 35, 80, top, n++, LIST,
                       connectionId_);
    host_.createButton("^3" + entry->getEffect() + entry->getParameters(), 10, 110, 5, top + 10,
                       n++, LIST, connectionId_);
  }
  const std::int32_t pages = pageCount(static_cast<std::int32_t>(entries.size()), ENTRIES_PER_PAGE);
  NAVIGATION.draw(host_, connectionId_, page_ > 1, page_ < pages);
}

std::shared_ptr<Screen> LastCommandsPanel::processClicks(std::uint8_t clickId,
                                                         bool /*rightClick*/) {
  switch (clickId) {
    case BACKTOMAIN:
      return std::make_shared<AdminMainScreen>(connectionId_, host_);
    case CLOSEBUTTON:
      host_.clearAllButtons(connectionId_);
      return nullptr;
    case NEXTBUTTON:
    case PREVBUTTON:
      page_ += clickId == NEXTBUTTON ? 1 : -1;
      display();
      return shared_from_this();
    default:
      return shared_from_this();
  }
}

void LastCommandsPanel::updateTexts(std::uint8_t /*clickId*/, const std::string& /*text*/) {}
