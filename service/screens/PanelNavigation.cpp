/*
 * Draws the four navigation buttons and carries out their clicks for the panels that share them.
 * The ids given out in draw() are the ones follow() switches on, so the two must stay in step.
 */
#include "PanelNavigation.h"

#include "AdminMainScreen.h"
#include "ScreenCanvas.h"
#include "ScreenStyle.h"

void PanelNavigation::draw(ScreenCanvas& canvas, bool prevUsable, bool nextUsable) const {
  using namespace ScreenStyle;
  const auto at = [this](Place place) {
    return ButtonGeometry{.left = place.left, .top = place.top, .width = width, .height = 10};
  };
  canvas.createButton(prevUsable ? "^7Prev" : "Prev", at(prev), PREVBUTTON,
                      prevUsable ? MENU : NAME);
  canvas.createButton(nextUsable ? "^7Next" : "Next", at(next), NEXTBUTTON,
                      nextUsable ? MENU : NAME);
  canvas.createButton("^7Back to Main", at(back), BACKTOMAIN, MENU);
  canvas.createButton("^2Close", at(close), CLOSEBUTTON, MENU);
}

std::optional<std::shared_ptr<Screen>> PanelNavigation::follow(std::uint8_t clickId, Screen& panel,
                                                               std::int32_t& page,
                                                               ScreenCanvas& canvas) {
  switch (clickId) {
    case BACKTOMAIN:
      return std::make_shared<AdminMainScreen>(canvas);
    case CLOSEBUTTON:
      canvas.clearAllButtons();
      // A filled optional holding null, unlike the nullopt below: the caller can tell a closed
      // window from an id left for it to handle.
      return nullptr;
    case NEXTBUTTON:
    case PREVBUTTON:
      // page refers to the caller's own counter, so it has to move before display() draws from it.
      page += clickId == NEXTBUTTON ? 1 : -1;
      panel.display();
      return panel.shared_from_this();
    default:
      return std::nullopt;
  }
}
