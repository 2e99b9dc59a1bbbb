/*
 * Drives the admin rights panel as a user does, by clicks and typed text sent through a recording
 * canvas, and checks what comes back: the buttons drawn, the stored rights, admins.txt, the
 * private messages and the log. Row buttons get their click ids in drawing order from 40 on, so an
 * id holds only for the drawing it was read from. The tests therefore look ids up by text and top
 * after a change. Texts include their colour codes: a granted command shows as "^2kick", one not
 * granted as "kick".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "AdminRightsPanel.h"
#include "LogCapture.h"
#include "RecordingCanvas.h"

namespace {

const char* const PANEL_LOGGER = "it.corvane.LFS.Pitwarden.Screens.AdminRightsPanel";

// Starts with two commands and two admins, alice with one right and bob with none, so that both
// kinds of cell are on the first page. The store is filled directly, and admins.txt does not exist
// until the panel saves a change.
class AdminRightsPanelTest : public testing::Test {
 protected:
  AdminRightsPanelTest() {
    canvas.setStore({{"kick", "/kick"}, {"pit", "/pit"}}, {{"alice", {"kick"}}, {"bob", {}}});
  }

  // What the menu drew is forgotten before the click that opens the panel, so the counts and
  // buttons received afterwards are the panel's own.
  void open() {
    canvas.openMenu();
    canvas.clearReceived();
    canvas.click(3);
  }

  // The click id of the button shown with this text at this top.
  int idAt(const std::string& text, int top) const {
    // The top is needed because texts repeat: "^1Del" stands in each admin's row, and a command's
    // name can too. The first match is taken.
    for (const auto& button : canvas.shown()) {
      if (button.text == text && button.top == top) {
        return button.clickId;
      }
    }
    // This failure does not end the test: the caller goes on with id 0.
    ADD_FAILURE() << "no button \"" << text << "\" at top " << top;
    return 0;
  }

  // The result refers into the vector passed in, so one taken from a temporary must be used within
  // the same expression. An id not found throws, which ends the test, unlike a miss in idAt().
  const Button& byId(const std::vector<Button>& buttons, int clickId) const {
    for (const auto& button : buttons) {
      if (button.clickId == clickId) {
        return button;
      }
    }
    throw std::out_of_range("no button " + std::to_string(clickId));
  }

  RecordingCanvas canvas;
  LogCapture log;
};

TEST_F(AdminRightsPanelTest, DrawsEveryButtonInOrder) {
  open();
  EXPECT_EQ(canvas.clearsReceived(), 1);
  // The heading takes id 40, alice's row 41 to 44 and bob's 45 to 48: Del, name, then one cell for
  // each command. The controls around the rows have fixed ids below 40, which do not move with the
  // number of rows. Prev and Next lack the "^7" and have style 32 here, as one page holds
  // everything.
  const std::vector<Button> expected = {
      {"Admin Rights", 5, 30, 40, 10, 40, 33, 0},
      {"^1Del", 5, 40, 10, 10, 41, 40, 0},
      {"^7alice", 15, 40, 30, 10, 42, 32, 0},
      {"^2kick", 45, 40, 15, 10, 43, 24, 0},
      {"pit", 60, 40, 15, 10, 44, 40, 0},
      {"^1Del", 5, 50, 10, 10, 45, 40, 0},
      {"^7bob", 15, 50, 30, 10, 46, 32, 0},
      {"kick", 45, 50, 15, 10, 47, 40, 0},
      {"pit", 60, 50, 15, 10, 48, 40, 0},
      {"^2Add", 45, 30, 15, 10, 12, 40, 0},
      {"<New Admin Username>", 60, 30, 45, 10, 11, 40, 30},
      {"Prev", 30, 160, 25, 10, 4, 32, 0},
      {"Next", 55, 160, 25, 10, 5, 32, 0},
      {"^7Back to Main", 5, 160, 25, 10, 6, 41, 0},
      {"^2Close", 80, 160, 25, 10, 7, 41, 0},
  };
  EXPECT_EQ(canvas.buttonsReceived(), expected);
}

// The figures follow from twelve lines of cells, tops 40 to 150, with four commands to a line.
// Nine commands take three lines for an admin, so 12 / 3 = 4 rows fit; 17 take five lines, and 12
// / 5 rounds down to 2. No commands still cost a line, and 49 need 13 lines, which leaves no room
// for even one row.
TEST(AdminRightsPanelRows, RowsPerPageFollowTheNumberOfCommands) {
  const std::pair<std::size_t, int> rows[] = {{0, 12}, {4, 12}, {5, 6},  {8, 6},   {9, 4},
                                              {12, 4}, {13, 3}, {16, 3}, {17, 2},  {24, 2},
                                              {25, 1}, {48, 1}, {49, 0}, {5000, 0}};
  for (const auto& [commands, perPage] : rows) {
    EXPECT_EQ(AdminRightsPanel::rowsPerPage(commands), perPage) << commands << " commands";
  }
}

// Six commands make each row two lines high: x takes tops 40 and 50, y takes 60 and 70. The fifth
// command, a4, goes back to left 45 on the second line.
TEST_F(AdminRightsPanelTest, CellsWrapAfterFourCommandsAndRowsGrowWithThem) {
  RightsStore::CommandTable commands;
  for (const auto* name : {"a0", "a1", "a2", "a3", "a4", "a5"}) {
    commands[name] = "/x";
  }
  canvas.setStore(commands, {{"x", {"a4"}}, {"y", {}}});
  open();

  const auto shown = canvas.shown();
  // Del is drawn just before the name, so its id is one less.
  EXPECT_EQ(byId(shown, idAt("^7y", 60) - 1).text, "^1Del");
  const std::vector<std::tuple<std::string, int, int>> cells = {{"a0", 45, 60}, {"a1", 60, 60},
                                                                {"a2", 75, 60}, {"a3", 90, 60},
                                                                {"a4", 45, 70}, {"a5", 60, 70}};
  for (const auto& [text, left, top] : cells) {
    EXPECT_EQ(byId(shown, idAt(text, top)).left, left) << text;
  }
  EXPECT_EQ(byId(shown, idAt("^2a4", 50)).style, 24);  // x's row starts at 40
}

// With no rows to a page, a page count cannot be had by dividing by the rows per page; the panel
// must still open and take clicks.
TEST_F(AdminRightsPanelTest, FortyNineCommandsLeaveNoRowAndPagingDoesNotFail) {
  RightsStore::CommandTable commands;
  for (int i = 0; i < 49; ++i) {
    commands["c" + std::to_string(i)] = "/c";
  }
  canvas.setStore(commands, {{"alice", {"c1"}}, {"bob", {}}});
  open();

  // Only the heading and the controls are left, though two admins are stored.
  const std::vector<Button> firstPage = {
      {"Admin Rights", 5, 30, 40, 10, 40, 33, 0},
      {"^2Add", 45, 30, 15, 10, 12, 40, 0},
      {"<New Admin Username>", 60, 30, 45, 10, 11, 40, 30},
      {"Prev", 30, 160, 25, 10, 4, 32, 0},
      {"Next", 55, 160, 25, 10, 5, 32, 0},
      {"^7Back to Main", 5, 160, 25, 10, 6, 41, 0},
      {"^2Close", 80, 160, 25, 10, 7, 41, 0},
  };
  EXPECT_EQ(canvas.buttonsReceived(), firstPage);

  // Next is drawn as unusable, yet a click on it is still acted on: the page moves on and Prev
  // becomes usable.
  canvas.click(AdminRightsPanel::NEXTBUTTON);
  const auto shown = canvas.shown();
  EXPECT_EQ(shown.size(), 7u);
  EXPECT_EQ(byId(shown, 4), (Button{"^7Prev", 30, 160, 25, 10, 4, 41, 0}));
  EXPECT_EQ(byId(shown, 5), (Button{"Next", 55, 160, 25, 10, 5, 32, 0}));
}

// Four commands fit on one line, so a page holds twelve admins and the thirteenth, admin22, goes
// to page 2.
TEST_F(AdminRightsPanelTest, ThirteenAdminsTakeTwoPages) {
  Rights admins;
  for (int i = 10; i < 23; ++i) {
    admins["admin" + std::to_string(i)] = {"kick"};
  }
  canvas.setStore({{"a", "/a"}, {"b", "/b"}, {"kick", "/kick"}, {"z", "/z"}}, admins);
  open();

  auto shown = canvas.shown();
  // The buttons shown end with the highest id, not with the one drawn last, which is Close with id
  // 7. Twelve rows of six buttons after the heading give 40 + 12 * 6 = 112.
  EXPECT_EQ(shown.back().clickId, 112);
  EXPECT_EQ(byId(shown, 112), (Button{"z", 90, 150, 15, 10, 112, 40, 0}));
  EXPECT_EQ(idAt("^7admin21", 150), 108);
  EXPECT_EQ(byId(shown, 4).text, "Prev");
  EXPECT_EQ(byId(shown, 5), (Button{"^7Next", 55, 160, 25, 10, 5, 41, 0}));

  canvas.click(AdminRightsPanel::NEXTBUTTON, true);
  shown = canvas.shown();
  // Ids start over on each page: admin22 gets 41 and 42 as admin10 did on page 1, and kick, the
  // third command, gets 45.
  EXPECT_EQ(byId(shown, 41), (Button{"^1Del", 5, 40, 10, 10, 41, 40, 0}));
  EXPECT_EQ(byId(shown, 42), (Button{"^7admin22", 15, 40, 30, 10, 42, 32, 0}));
  EXPECT_EQ(byId(shown, 45), (Button{"^2kick", 75, 40, 15, 10, 45, 24, 0}));
  EXPECT_EQ(shown.back().clickId, 46);
  EXPECT_EQ(byId(shown, 4), (Button{"^7Prev", 30, 160, 25, 10, 4, 41, 0}));
  EXPECT_EQ(byId(shown, 5), (Button{"Next", 55, 160, 25, 10, 5, 32, 0}));

  // Its only admin removed, page 2 stays, empty, with Prev usable.
  canvas.click(41);
  shown = canvas.shown();
  // Id 40 is the heading, so no row follows it.
  EXPECT_EQ(shown.back().clickId, 40);
  EXPECT_EQ(byId(shown, 4).text, "^7Prev");
  EXPECT_EQ(byId(shown, 5).text, "Next");
}

TEST_F(AdminRightsPanelTest, TypedNameIsAddedInLowerCaseAndTheFileRewritten) {
  open();
  // Add without a name neither stores an admin nor writes the file.
  canvas.click(AdminRightsPanel::ADDADMINBUTTON);  // nothing typed
  EXPECT_EQ(canvas.file("admins.txt"), "(none)");

  canvas.clearReceived();
  // Blanks around the name are cut off but its case is kept on the button; lower case comes only
  // with Add.
  canvas.type(AdminRightsPanel::NEWADMINBUTTON, "  CaRol \t");
  EXPECT_EQ(canvas.clearsReceived(), 0);  // drawn over, not cleared
  EXPECT_EQ(byId(canvas.shown(), 11).text, "CaRol");
  // Blank input does not replace the name typed before.
  canvas.type(AdminRightsPanel::NEWADMINBUTTON, "   ");
  EXPECT_EQ(byId(canvas.shown(), 11).text, "CaRol");

  canvas.click(AdminRightsPanel::ADDADMINBUTTON);
  EXPECT_EQ(canvas.file("admins.txt"), "alice;kick\nbob\ncarol\n");
  // Once the admin is added and saved, the field shows its prompt again, so a second Add would
  // have no name to use.
  EXPECT_EQ(byId(canvas.shown(), 11).text, "<New Admin Username>");
  // Two rows of four ids follow the heading, so carol's Del is 49 and her name 50.
  EXPECT_EQ(idAt("^7carol", 60), 50);

  // An admin added again loses every right.
  canvas.type(AdminRightsPanel::NEWADMINBUTTON, "ALICE");
  canvas.click(AdminRightsPanel::ADDADMINBUTTON);
  EXPECT_EQ(canvas.file("admins.txt"), "alice\nbob\ncarol\n");
  EXPECT_EQ(byId(canvas.shown(), 43), (Button{"kick", 45, 40, 15, 10, 43, 40, 0}));
}

// The file is rewritten after each click, so it is checked step by step. A new right goes to the
// end of the admin's line.
TEST_F(AdminRightsPanelTest, CellsToggleRightsAndDelRemovesTheAdmin) {
  open();
  canvas.click(idAt("pit", 40), true);
  EXPECT_EQ(canvas.file("admins.txt"), "alice;kick;pit\nbob\n");
  EXPECT_EQ(byId(canvas.shown(), 44), (Button{"^2pit", 60, 40, 15, 10, 44, 24, 0}));

  canvas.click(idAt("^2kick", 40));
  EXPECT_EQ(canvas.file("admins.txt"), "alice;pit\nbob\n");
  EXPECT_EQ(byId(canvas.shown(), 43), (Button{"kick", 45, 40, 15, 10, 43, 40, 0}));

  // Top 50 is bob's row; alice's Del has the same text at top 40.
  canvas.click(idAt("^1Del", 50), true);
  EXPECT_EQ(canvas.file("admins.txt"), "alice;pit\n");
  EXPECT_EQ(canvas.storedRights(), (Rights{{"alice", {"pit"}}}));
}

TEST_F(AdminRightsPanelTest, EveryChangeIsLoggedWithTheHostTheUserAndWhatChanged) {
  // The canvas's user is otherwise alice, who is also an admin here; another name keeps the one
  // who makes a change apart from the one it is made to.
  canvas.username = "Dave";
  open();
  canvas.type(AdminRightsPanel::NEWADMINBUTTON, "CaRol");
  canvas.click(AdminRightsPanel::ADDADMINBUTTON);
  canvas.click(idAt("pit", 40));     // alice's
  canvas.click(idAt("^2kick", 40));  // alice's
  canvas.click(idAt("^1Del", 50));   // bob's
  canvas.type(AdminRightsPanel::NEWADMINBUTTON, "Alice");
  canvas.click(AdminRightsPanel::ADDADMINBUTTON);
  // The whole list is compared, so a record too many at this level fails as well. The name typed
  // as CaRol is logged in lower case, as it was stored.
  EXPECT_EQ(log.messages(PANEL_LOGGER, log4cplus::INFO_LOG_LEVEL),
            (std::vector<std::string>{
                "[lfs1:29999] Dave added admin carol",
                "[lfs1:29999] Dave granted pit to alice",
                "[lfs1:29999] Dave revoked kick from alice",
                "[lfs1:29999] Dave removed admin bob",
                "[lfs1:29999] Dave replaced admin alice with one without rights",
            }));

  // A change the store could not make (its admin went meanwhile) is an error.
  const int carolsCell = idAt("kick", 50);
  // The store is changed behind the panel, which is not redrawn by this: the cell still stands for
  // carol.
  canvas.getRightsStore().removeAdmin("carol");
  canvas.click(static_cast<std::uint8_t>(carolsCell));
  EXPECT_EQ(log.messages(PANEL_LOGGER, log4cplus::ERROR_LOG_LEVEL),
            std::vector<std::string>{"[lfs1:29999] Dave could not grant kick to carol: No admin "
                                     "is stored under the name carol"});
}

// With one command a row has three ids: alice 41 to 43, bob 44 to 46, carol 47 to 49. Bob's Del is
// 44 and carol's cell 49.
TEST_F(AdminRightsPanelTest, ClicksActOnWhatTheButtonShowedWhenItWasDrawn) {
  canvas.setStore({{"kick", "/kick"}}, {{"alice", {}}, {"bob", {}}, {"carol", {}}});
  open();
  const int bobsDel = idAt("^1Del", 50);
  const int carolsKick = idAt("kick", 60);
  canvas.getRightsStore().removeAdmin("alice");  // from another host's window

  // Bob goes although he is now first in the store: the click is resolved by the admin the button
  // was drawn for, not by a row number, which would have hit carol.
  canvas.click(static_cast<std::uint8_t>(bobsDel));
  EXPECT_EQ(canvas.storedRights(), (Rights{{"carol", {}}}));

  // carol now lies at the top, and her cell carries another id; the one drawn for her
  // before is gone with that drawing.
  canvas.click(static_cast<std::uint8_t>(carolsKick));
  EXPECT_EQ(canvas.storedRights(), (Rights{{"carol", {}}}));

  // A cell whose admin went meanwhile changes nothing: the user is told, and the panel is
  // drawn anew without her.
  const int carolsCell = idAt("kick", 40);
  canvas.getRightsStore().removeAdmin("carol");
  canvas.clearReceived();
  canvas.click(static_cast<std::uint8_t>(carolsCell));
  EXPECT_EQ(
      canvas.privateMessages(),
      std::vector<std::string>{"^1Authorization refused: No admin is stored under the name carol"});
  // One clear means that the panel was drawn anew once, after the refusal.
  EXPECT_EQ(canvas.clearsReceived(), 1);
  EXPECT_TRUE(canvas.storedRights().empty());
}

TEST_F(AdminRightsPanelTest, NameTheFileCannotHoldIsRefusedWithAPrivateMessageAndStays) {
  open();
  // The semicolon separates the fields of a line in admins.txt, so this name would be read back as
  // an admin "ca" with the right "rol".
  canvas.type(AdminRightsPanel::NEWADMINBUTTON, "ca;rol");
  canvas.click(AdminRightsPanel::ADDADMINBUTTON);

  EXPECT_EQ(canvas.privateMessages(),
            std::vector<std::string>{
                "^1New Admin refused: A user name must not contain ';' or a line break"});
  // A refused name is logged as INFO, while a change that the store could not make or save is an
  // ERROR.
  EXPECT_EQ(log.messages(PANEL_LOGGER, log4cplus::INFO_LOG_LEVEL),
            (std::vector<std::string>{
                "[lfs1:29999] alice could not add admin ca;rol: A user name must not contain ';' "
                "or a line break"}));
  // The name stays in the field to be corrected, and the refusal has touched neither the store nor
  // the file.
  EXPECT_EQ(byId(canvas.shown(), 11).text, "ca;rol");
  EXPECT_EQ(canvas.storedRights().size(), 2u);
  EXPECT_EQ(canvas.file("admins.txt"), "(none)");
}

TEST_F(AdminRightsPanelTest, BlankAndEmptyCommandsToggleWhereTheRightsFileCanHoldTheResult) {
  // The cells are the empty command at id 43, the blank one at 44 and kick at 45. An empty right
  // shows in the file as two semicolons in a row.
  canvas.setStore({{"", "/empty"}, {" ", "/blank"}, {"kick", "/kick"}}, {{"alice", {"", "kick"}}});
  open();
  canvas.click(idAt(" ", 40));
  // The new right is put last, after kick, and not in the order of the cells. The blank before the
  // line break is the command itself.
  EXPECT_EQ(canvas.file("admins.txt"), "alice;;kick; \n");
  canvas.click(idAt("^2kick", 40));
  EXPECT_EQ(canvas.file("admins.txt"), "alice;; \n");
  EXPECT_EQ(byId(canvas.shown(), 44), (Button{"^2 ", 60, 40, 15, 10, 44, 24, 0}));

  // Revoking the blank one would leave the empty command at the end of the line, where an
  // empty field is not read back; granting the empty command would put it there.
  canvas.click(idAt("^2 ", 40));
  // Revoking the empty command is accepted, since the blank one remains as the last field.
  canvas.click(idAt("^2", 40));
  EXPECT_EQ(canvas.file("admins.txt"), "alice; \n");
  canvas.click(idAt("", 40));
  const std::string why =
      "alice's rights would end with the empty command, which admins.txt cannot hold";
  const std::string refusal = "^1Authorization refused: " + why;
  // Two of the last three clicks were refused, with the same reason for the revoke and the grant.
  EXPECT_EQ(canvas.privateMessages(), (std::vector<std::string>{refusal, refusal}));
  const auto lines = log.messages(PANEL_LOGGER, log4cplus::INFO_LOG_LEVEL);
  // Only the start and the end of each record are compared, as the words between them differ for a
  // grant and a revoke.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&why](const std::string& line) {
                            return line.starts_with("[lfs1:29999] alice could not ") &&
                                   line.ends_with(": " + why);
                          }),
            2)
      << testing::PrintToString(lines);
  EXPECT_EQ(canvas.file("admins.txt"), "alice; \n");
  EXPECT_EQ(canvas.storedRights(), (Rights{{"alice", {" "}}}));
}

TEST_F(AdminRightsPanelTest, AChangeNotSavedIsLoggedAndToldAndThePanelGoesOn) {
  // A directory of that name lets the panel read and draw as usual but makes each save fail.
  std::filesystem::create_directory(canvas.dir / "admins.txt");  // cannot be replaced
  open();
  canvas.type(AdminRightsPanel::NEWADMINBUTTON, "carol");
  canvas.click(AdminRightsPanel::ADDADMINBUTTON);
  EXPECT_EQ(byId(canvas.shown(), 11).text, "carol");  // typed name kept for another try
  canvas.click(idAt("pit", 40));
  canvas.click(idAt("^1Del", 50));

  // Each failure in one record: the panel's own words, then who made which change on which
  // host, and why it was not saved.
  const auto errors = log.messages(PANEL_LOGGER, log4cplus::ERROR_LOG_LEVEL);
  // The records are indexed below, so the test must end here if one is missing.
  ASSERT_EQ(errors.size(), 3u);
  // Only the start of each record is compared; what follows the path is left open.
  const std::string notSaved =
      ", not saved: Cannot replace " + (canvas.dir / "admins.txt").string();
  EXPECT_TRUE(errors[0].starts_with(
      "Failed to add new Admin!\n[lfs1:29999] alice added admin carol" + notSaved))
      << errors[0];
  EXPECT_TRUE(errors[1].starts_with(
      "Failed to grant/revoke Authorization!\n[lfs1:29999] alice granted pit to alice" + notSaved))
      << errors[1];
  EXPECT_TRUE(errors[2].starts_with(
      "Failed to remove Admin!\n[lfs1:29999] alice removed admin bob" + notSaved))
      << errors[2];
  // The user is told the file's bare name and the cause; the full path is in the log only.
  EXPECT_EQ(canvas.privateMessages(),
            (std::vector<std::string>{
                "^1New Admin not saved: cannot write admins.txt (Is a directory)",
                "^1Authorization not saved: cannot write admins.txt (Is a directory)",
                "^1Admin removal not saved: cannot write admins.txt (Is a directory)"}));
}

}  // namespace
