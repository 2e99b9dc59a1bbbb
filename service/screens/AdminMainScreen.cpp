#include "screens/AdminMainScreen.h"

#include "Host.h"
#include "screens/AdminRightsPanel.h"
#include "screens/CommandListPanel.h"
#include "screens/LastCommandsPanel.h"
#include "screens/ScreenStyle.h"

AdminMainScreen::AdminMainScreen(std::int8_t connectionId, Host& host)
    : host_(host), connectionId_(connectionId) {}

std::shared_ptr<Screen> AdminMainScreen::processClicks(std::uint8_t clickId, bool /*rightClick*/) {
  switch (clickId) {
    case COMMANDLISTBUTTON:
      return std::make_shared<CommandListPanel>(connectionId_, host_);
    case ADMINRIGHTSBUTTON:
      return std::make_shared<AdminRightsPanel>(connectionId_, host_);
    case LASTCOMMANDSBUTTON:
      return std::make_shared<LastCommandsPanel>(connectionId_, host_);
    case CLOSEBUTTON:
      host_.clearAllButtons(connectionId_);
      return nullptr;
    default:
      return shared_from_this();
  }
}

void AdminMainScreen::updateTexts(std::uint8_t /*clickId*/, const std::string& /*text*/) {}

void AdminMainScreen::display() {
  using namespace ScreenStyle;
  host_.createButton("Command List", 10, 40, 35, 35, COMMANDLISTBUTTON, MENU, connectionId_);
  host_.createButton("Admin Rights", 10, 40, 35, 45, ADMINRIGHTSBUTTON, MENU, connectionId_);
  host_.createButton("Last Commands", 10, 40, 35, 55, LASTCOMMANDSBUTTON, MENU, connectionId_);
  host_.createButton("^2Close", 10, 40, 35, 65, CLOSEBUTTON, MENU, connectionId_);
}
