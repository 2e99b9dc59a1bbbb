#include "screens/PanelNavigation.h"

#include "Host.h"
#include "screens/AdminMainScreen.h"
#include "screens/ScreenStyle.h"

void PanelNavigation::draw(Host& host, std::int8_t connectionId, bool prevUsable,
                           bool nextUsable) const {
  using namespace ScreenStyle;
  constexpr std::int32_t height = 10;
  host.createButton(prevUsable ? "^7Prev" : "Prev", height, width, prev.left, prev.top, PREVBUTTON,
                    prevUsable ? MENU : NAME, connectionId);
  host.createButton(nextUsable ? "^7Next" : "Next", height, width, next.left, next.top, NEXTBUTTON,
                    nextUsable ? MENU : NAME, connectionId);
  host.createButton("^7Back to Main", height, width, back.left, back.top, BACKTOMAIN, MENU,
                    connectionId);
  host.createButton("^2Close", height, width, close.left, close.top, CLOSEBUTTON, MENU,
                    connectionId);
}

std::optional<std::shared_ptr<Screen>> PanelNavigation::follow(std::uint8_t clickId, Screen& panel,
                                                               std::int32_t& page, Host& host,
                                                               std::int8_t connectionId) {
  switch (clickId) {
    case BACKTOMAIN:
      return std::make_shared<AdminMainScreen>(connectionId, host);
    case CLOSEBUTTON:
      host.clearAllButtons(connectionId);
      return nullptr;
    case NEXTBUTTON:
    case PREVBUTTON:
      page += clickId == NEXTBUTTON ? 1 : -1;
      panel.display();
      return panel.shared_from_this();
    default:
      return std::nullopt;
  }
}
