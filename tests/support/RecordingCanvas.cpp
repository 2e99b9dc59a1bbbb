/*
 * Drives the admin screens without a host. What a screen draws goes both to current_, the buttons
 * visible now, and to received_, the running list of draws. click() shows whatever screen the
 * current one answers, while type() draws again only when a store change has set redrawDue_. Both
 * go through show(), which swaps the screen and clears the buttons before drawing.
 */
#include "RecordingCanvas.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "AdminMainScreen.h"

// dir is declared before store_, so the folder exists by the time the store is given its path.
RecordingCanvas::RecordingCanvas(char prefix) : prefix_(prefix), store_(dir.path()) {}

void RecordingCanvas::clearAllButtons() {
  current_.clear();
  ++clears_;
}

void RecordingCanvas::createTextButton(std::int32_t typeIn, const std::string& text,
                                       const ButtonGeometry& geometry, std::int32_t clickId,
                                       std::int32_t style) {
  // Each value as it would reach the host: its low 8 bits.
  const auto low8 = [](std::int32_t value) { return value & 0xFF; };
  // A click id of 300 is kept as 44 and -1 as 255, so tests must look buttons up by the reduced
  // value.
  const Button button{text,
                      low8(geometry.left),
                      low8(geometry.top),
                      low8(geometry.width),
                      low8(geometry.height),
                      low8(clickId),
                      low8(style),
                      low8(typeIn)};
  received_.push_back(button);
  // Compares the reduced ids, so current_ holds at most one button per id: 257 replaces 1.
  std::erase_if(current_, [&](const Button& b) { return b.clickId == button.clickId; });
  current_.push_back(button);
}

void RecordingCanvas::sendPrivateMessage(const std::string& text) {
  messages_.push_back(text);
}

void RecordingCanvas::changeRightsStore(std::function<void(RightsStore&)> change,
                                        std::function<void()> done) {
  change(store_);
  done();
  // Only marked here, since the caller may still be inside the screen's own handler; click() or
  // type() draws after that returns.
  redrawDue_ = true;
}

void RecordingCanvas::show(std::shared_ptr<Screen> screen) {
  // The drawing below covers any change still pending, so a later type() does not draw again for
  // it.
  redrawDue_ = false;
  screen_ = std::move(screen);
  clearAllButtons();
  if (screen_) {
    screen_->display();
  }
}

void RecordingCanvas::openMenu() {
  show(std::make_shared<AdminMainScreen>(*this));
}

void RecordingCanvas::click(std::uint8_t clickId, bool right) {
  // A copy: the screen may answer another one, and it must live until then.
  if (const auto screen = screen_) {
    show(screen->processClicks(clickId, right));
  }
}

void RecordingCanvas::type(std::uint8_t clickId, const std::string& text) {
  if (const auto screen = screen_) {
    screen->updateTexts(clickId, text);
  }
  if (redrawDue_ && screen_) {
    show(screen_);
  }
}

std::vector<Button> RecordingCanvas::shown() const {
  auto buttons = current_;
  std::sort(buttons.begin(), buttons.end(),
            [](const Button& a, const Button& b) { return a.clickId < b.clickId; });
  return buttons;
}

void RecordingCanvas::clearReceived() {
  received_.clear();
  messages_.clear();
  clears_ = 0;
}

Button RecordingCanvas::shownButton(int clickId) const {
  for (const auto& button : shown()) {
    if (button.clickId == clickId) {
      return button;
    }
  }
  ADD_FAILURE() << "no button " << clickId << " is shown";
  return {};
}

int RecordingCanvas::clickIdOf(const std::string& text) const {
  for (const auto& button : shown()) {
    if (button.text == text) {
      return button.clickId;
    }
  }
  ADD_FAILURE() << "no button \"" << text << "\" is shown";
  return 0;
}

std::string RecordingCanvas::file(const std::string& name) const {
  return std::filesystem::exists(dir / name) ? dir.read(name) : "(none)";
}
