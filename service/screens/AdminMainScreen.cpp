/*
 * Draws the admin menu and turns a click into the next screen. display gives each button an id,
 * and processClicks maps that id to a new panel on the same canvas, so both have to use the same
 * constants.
 */
#include "AdminMainScreen.h"

#include "AdminRightsPanel.h"
#include "CommandListPanel.h"
#include "LastCommandsPanel.h"
#include "ScreenCanvas.h"
#include "ScreenStyle.h"

AdminMainScreen::AdminMainScreen(ScreenCanvas& canvas) : canvas_(canvas) {}

std::shared_ptr<Screen> AdminMainScreen::processClicks(std::uint8_t clickId, bool /*rightClick*/) {
  switch (clickId) {
    case COMMANDLISTBUTTON:
      return std::make_shared<CommandListPanel>(canvas_);
    case ADMINRIGHTSBUTTON:
      return std::make_shared<AdminRightsPanel>(canvas_);
    case LASTCOMMANDSBUTTON:
      return std::make_shared<LastCommandsPanel>(canvas_);
    case CLOSEBUTTON:
      // Close removes the buttons itself and returns no screen.
      canvas_.clearAllButtons();
      return nullptr;
    default:
      // An unknown id keeps the menu; this needs a shared_ptr to own it already.
      return shared_from_this();
  }
}

// The menu has no text field.
void AdminMainScreen::updateTexts(std::uint8_t /*clickId*/, const std::string& /*text*/) {}

void AdminMainScreen::display() {
  using namespace ScreenStyle;
  canvas_.createButton("Command List", {.left = 35, .top = 35, .width = 40, .height = 10},
                       COMMANDLISTBUTTON, MENU);
  canvas_.createButton("Admin Rights", {.left = 35, .top = 45, .width = 40, .height = 10},
                       ADMINRIGHTSBUTTON, MENU);
  canvas_.createButton("Last Commands", {.left = 35, .top = 55, .width = 40, .height = 10},
                       LASTCOMMANDSBUTTON, MENU);
  canvas_.createButton("^2Close", {.left = 35, .top = 65, .width = 40, .height = 10}, CLOSEBUTTON,
                       MENU);
}
