/*
 * Runs a LastCommandsPanel against an in-memory canvas and checks what it draws and which screen
 * it hands back for each click. The panel takes its entries from the canvas's log and draws
 * through createTextButton(), so the test fills log before display() and then reads the buttons
 * back by position.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "screens/AdminMainScreen.h"
#include "screens/LastCommandsPanel.h"
#include "screens/ScreenCanvas.h"

namespace {

using namespace std::chrono;

// A canvas of the test's own: what a screen draws is kept, nothing goes anywhere.
class RecordingCanvas : public ScreenCanvas {
 public:
  struct Drawn {
    std::string text;
    ButtonGeometry geometry;
    std::int32_t clickId;
    std::int32_t style;
    std::int32_t typeIn;
  };

  void clearAllButtons() override {
    drawn.clear();
    ++clears;
  }
  void createTextButton(std::int32_t typeIn, const std::string& text,
                        const ButtonGeometry& geometry, std::int32_t clickId,
                        std::int32_t style) override {
    // Drawn lists its members in another order than the parameters; clickId, style and typeIn are
    // all int32_t, so a swapped pair would still compile.
    drawn.push_back({text, geometry, clickId, style, typeIn});
  }
  void sendPrivateMessage(const std::string& text) override { messages.push_back(text); }
  char getPrefix() const override { return '!'; }
  std::vector<std::shared_ptr<const LoggedCommand>> getLoggedCommands() const override {
    return log;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& button : drawn) {
      out.push_back(button.text);
    }
    return out;
  }

  std::vector<Drawn> drawn;
  int clears = 0;
  std::vector<std::string> messages;
  std::vector<std::shared_ptr<const LoggedCommand>> log;
};

// Screens draw through the canvas alone, so a panel's pages and navigation can be checked
// without any session: seven entries, six a page, newest first.
TEST(CanvasDrawingTest, APanelPagesAndNavigatesOnACanvasOfItsOwn) {
  RecordingCanvas canvas;
  const LoggedCommand::Date start = sys_days{2026y / 12 / 16} + 10h;
  for (int i = 1; i <= 7; ++i) {
    canvas.log.push_back(std::make_shared<const LoggedCommand>(start + minutes(i), "bob", "kick",
                                                               "/kick", " " + std::to_string(i)));
  }
  auto panel = std::make_shared<LastCommandsPanel>(canvas);
  panel->display();
  const auto firstPage = canvas.texts();
  // Title, four buttons for each of six entries, then Prev, Next, Back and Close: 29. Entry n of
  // the page, counted from 0, starts at 1 + 4n, so index 24 is the sixth entry's command line.
  ASSERT_EQ(firstPage.size(), 1u + 6 * 4 + 4);
  EXPECT_EQ(firstPage[1], "^716/12/2026 10:07.00");
  EXPECT_EQ(firstPage[3], "^3!^7kick");
  EXPECT_EQ(firstPage[4], "^3/kick 7");
  EXPECT_EQ(firstPage[1 + 5 * 4 + 3], "^3/kick 2");
  EXPECT_EQ(firstPage[firstPage.size() - 3], "^7Next");

  // Emptied directly rather than through clearAllButtons(), which would add to clears.
  canvas.drawn.clear();
  EXPECT_EQ(panel->processClicks(LastCommandsPanel::NEXTBUTTON, false), panel);
  const auto secondPage = canvas.texts();
  ASSERT_EQ(secondPage.size(), 1u + 4 + 4);
  EXPECT_EQ(secondPage[4], "^3/kick 1");
  EXPECT_EQ(secondPage[5], "^7Prev");
  EXPECT_EQ(secondPage[6], "Next") << "no page after the last";

  const auto menu = panel->processClicks(LastCommandsPanel::BACKTOMAIN, false);
  ASSERT_NE(std::dynamic_pointer_cast<AdminMainScreen>(menu), nullptr);
  EXPECT_EQ(panel->processClicks(LastCommandsPanel::CLOSEBUTTON, true), nullptr);
  // One clear in all, counted over display(), Next, Back to Main and Close.
  EXPECT_EQ(canvas.clears, 1);
  EXPECT_TRUE(canvas.messages.empty());
}

}  // namespace
