#include "AdminRightsPanel.h"

#include <utility>

#include <log4cplus/logger.h>

#include "RightsChange.h"
#include "RightsStore.h"
#include "ScreenCanvas.h"
#include "ScreenStyle.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Screens.AdminRightsPanel");
  return instance;
}

constexpr PanelNavigation NAVIGATION{{30, 160}, {55, 160}, {5, 160}, {80, 160}, 25};

// The changes as the log tells them, worded from the store as it is right before the change.
RightsChange additionOf(const RightsStore& store, const std::string& typed) {
  const std::string username = RightsStore::toLowerCase(typed);
  if (store.hasAdmin(username)) {
    return {"replaced admin " + username + " with one without rights", "add admin " + username};
  }
  return {"added admin " + username, "add admin " + username};
}

RightsChange toggleOf(const RightsStore& store, const std::string& username,
                      const std::string& command) {
  if (store.checkRights(username, command)) {
    return {"revoked " + command + " from " + username, "revoke " + command + " from " + username};
  }
  return {"granted " + command + " to " + username, "grant " + command + " to " + username};
}

// How a cell shows an admin's hold on a command on the host the window is open on.
struct Look {
  std::string colour;
  std::int32_t style;
};
constexpr const char* OWN = "^2";        // the admin's own right: a click revokes it
constexpr const char* THROUGH = "^3";    // held here through a group, a reach or an end date
constexpr const char* ELSEWHERE = "^4";  // held on other hosts only

// `store`: none where only own rights are to be shown.
Look lookOf(const Admin& admin, const std::string& username, const std::string& command,
            const RightsStore* store, const HostRef& here) {
  if (admin.isAuthorizedFor(command)) {
    return {OWN, ScreenStyle::GRANTED};
  }
  if (store != nullptr && store->holdsOn(username, command, here)) {
    return {THROUGH, ScreenStyle::LIST};
  }
  if (store != nullptr && store->holdsAnywhere(username, command)) {
    return {ELSEWHERE, ScreenStyle::LIST};
  }
  return {"", ScreenStyle::LIST};
}

// A right may be granted from the window only by whom the window is granted to, once it is
// granted at all, and only if they hold that right here themselves; revoking is always allowed.
void mayChange(const RightsStore& store, const std::string& editor, const HostRef& here,
               const std::string& username, const std::string& command) {
  if (store.windowGranted() && !store.checkRights(username, command) &&
      !store.holdsOn(editor, command, here)) {
    throw RefusedValue(editor + " does not hold " + command + " on this host, and so cannot " +
                       "grant it");
  }
}

}  // namespace

void AdminRightsPanel::drawLegend(std::uint8_t& n) {
  const struct {
    const char* colour;
    const char* text;
  } lines[] = {{OWN, "own right"}, {THROUGH, "group/limited"}, {ELSEWHERE, "other hosts"}};
  std::int32_t top = BAND_TOP;
  for (const auto& line : lines) {
    canvas_.createButton(std::string(line.colour) + line.text,
                         {.left = 107, .top = top, .width = 30, .height = 10}, n++,
                         ScreenStyle::NAME);
    top += 10;
  }
}

AdminRightsPanel::AdminRightsPanel(ScreenCanvas& canvas) : canvas_(canvas) {}

std::int32_t AdminRightsPanel::rowHeight(std::size_t commands) {
  const std::size_t lines =
      std::max<std::size_t>((commands + CELLS_PER_LINE - 1) / CELLS_PER_LINE, 1);
  // Capped, so that no count of commands overflows the height; any cap above the band
  // gives no row.
  return static_cast<std::int32_t>(std::min<std::size_t>(lines, BAND_HEIGHT) * LINE_HEIGHT);
}

std::int32_t AdminRightsPanel::rowsPerPage(std::size_t commands) {
  return BAND_HEIGHT / rowHeight(commands);
}

void AdminRightsPanel::display() {
  using namespace ScreenStyle;
  std::uint8_t n = FIRST_GENERATED_ID;
  canvas_.createButton("Admin Rights", {.left = 5, .top = 30, .width = 40, .height = 10}, n++,
                       TITLE);
  authorizationMap_.clear();
  delMap_.clear();

  std::vector<std::string> commands;
  for (const auto& [command, translation] : canvas_.getRightsStore().getCommandsMap()) {
    commands.push_back(command);  // the table is ordered by character codes already
  }
  const std::int32_t rows = rowsPerPage(commands.size());
  const std::int32_t height = rowHeight(commands.size());
  // Where groups, rights limited to hosts or ending, or the window's own right are in use, a
  // cell shows how the admin holds the command here; otherwise only own rights are there to see.
  const RightsStore& store = canvas_.getRightsStore();
  const bool showHow = store.usesGroupsOrLimits();
  const HostRef here = canvas_.getHostRef();
  // Only the page's admins are read: the table may hold thousands. A page moved out of range
  // (or no row on a page at all) shows none.
  const bool rowsShown = rows > 0 && page_ >= 1;
  const auto perPage = static_cast<std::size_t>(rowsShown ? rows : 0);
  const auto page = canvas_.getRightsStore().getAdminPage(
      rowsShown ? static_cast<std::size_t>(page_ - 1) * perPage : 0, perPage);

  for (std::size_t row = 0; row < page.admins.size(); ++row) {
    const auto& [username, admin] = page.admins[row];
    const std::int32_t top = BAND_TOP + static_cast<std::int32_t>(row) * height;
    delMap_[n] = username;
    canvas_.createButton("^1Del", {.left = 5, .top = top, .width = 10, .height = 10}, n++, LIST);
    canvas_.createButton("^7" + username, {.left = 15, .top = top, .width = 30, .height = 10}, n++,
                         NAME);
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const auto& command = commands[k];
      const Look look = lookOf(*admin, username, command, showHow ? &store : nullptr, here);
      const auto column = static_cast<std::int32_t>(k % CELLS_PER_LINE);
      const auto line = static_cast<std::int32_t>(k / CELLS_PER_LINE);
      authorizationMap_.emplace(n, Authorization(username, command));
      const ButtonGeometry cell{.left = FIRST_CELL_LEFT + column * CELL_WIDTH,
                                .top = top + line * LINE_HEIGHT,
                                .width = CELL_WIDTH,
                                .height = 10};
      canvas_.createButton(look.colour + command, cell, n++, look.style);
    }
  }
  if (showHow) {
    drawLegend(n);
  }

  canvas_.createButton("^2Add", {.left = 45, .top = 30, .width = 15, .height = 10}, ADDADMINBUTTON,
                       LIST);
  canvas_.createTextButton(TYPE_IN_LIMIT, newAdmin_.empty() ? "<New Admin Username>" : newAdmin_,
                           {.left = 60, .top = 30, .width = 45, .height = 10}, NEWADMINBUTTON,
                           LIST);
  // With no row on a page there is no later page to go to.
  const std::int32_t pages = rows == 0 ? 0 : pageCount(static_cast<std::int32_t>(page.total), rows);
  NAVIGATION.draw(canvas_, page_ > 1, page_ < pages);
}

std::shared_ptr<Screen> AdminRightsPanel::processClicks(std::uint8_t clickId, bool /*rightClick*/) {
  if (clickId == ADDADMINBUTTON) {
    if (!newAdmin_.empty()) {
      // Taken at once: a second click on Add finds nothing typed. The text comes back if the
      // admin could not be added, unless something else was typed meanwhile.
      const std::string name = std::exchange(newAdmin_, {});
      changeRights(
          logger(), canvas_, "New Admin", "Failed to add new Admin!",
          [name](const RightsStore& store) { return additionOf(store, name); },
          [name](RightsStore& store) { return store.addAdmin(name); },
          [self = weakSelf(), name](bool made) {
            const auto panel = self.lock();
            if (!made && panel && panel->newAdmin_.empty()) {
              panel->newAdmin_ = name;
            }
          });
    }
    return shared_from_this();
  }
  if (auto next = PanelNavigation::follow(clickId, *this, page_, canvas_)) {
    return *next;
  }
  // What the click names is copied: the change is made after the panel has been drawn again.
  if (const auto row = delMap_.find(clickId); row != delMap_.end()) {
    changeRights(
        logger(), canvas_, "Admin removal", "Failed to remove Admin!",
        [name = row->second](const RightsStore&) {
          return RightsChange{"removed admin " + name, "remove admin " + name};
        },
        [name = row->second](RightsStore& store) { return store.removeAdmin(name); });
  } else if (const auto cell = authorizationMap_.find(clickId); cell != authorizationMap_.end()) {
    changeRights(
        logger(), canvas_, "Authorization", "Failed to grant/revoke Authorization!",
        [name = cell->second.getUsername(), command = cell->second.getCommand()](
            const RightsStore& store) { return toggleOf(store, name, command); },
        [name = cell->second.getUsername(), command = cell->second.getCommand(),
         editor = canvas_.getUsername(), here = canvas_.getHostRef()](RightsStore& store) {
          mayChange(store, editor, here, name, command);
          return store.toggleAuthorization(name, command);
        });
  }
  return shared_from_this();
}

std::weak_ptr<AdminRightsPanel> AdminRightsPanel::weakSelf() {
  return std::static_pointer_cast<AdminRightsPanel>(shared_from_this());
}

void AdminRightsPanel::updateTexts(std::uint8_t clickId, const std::string& text) {
  const std::string typed = ScreenStyle::trim(text);
  if (clickId == NEWADMINBUTTON && !typed.empty()) {
    newAdmin_ = typed;
    display();
  }
}
