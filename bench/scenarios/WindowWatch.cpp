/*
 * Turns a host's packets into one time stamp: a clear restarts the button count, and the fourth
 * button after it sets the time once.
 */
#include "WindowWatch.h"

void WindowWatch::packetArrived(insim::Packet packet, Clock::time_point arrived) {
  const auto type = insim::typeOf(packet);
  if (type == insim::ISP_BFN && insim::isClearAll(packet) &&
      insim::buttonFunctionConnection(packet) == ucid_) {
    cleared_ = true;
    buttons_ = 0;
  } else if (type == insim::ISP_BTN && insim::buttonConnection(packet) == ucid_ && cleared_) {
    if (++buttons_ == MAIN_MENU_BUTTONS && !shownAt_) {
      shownAt_ = arrived;
    }
  }
}
