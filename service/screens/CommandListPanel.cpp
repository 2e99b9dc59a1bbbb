#include "CommandListPanel.h"

#include <log4cplus/logger.h>

#include "RefusalNotice.h"
#include "RightsStore.h"
#include "ScreenCanvas.h"
#include "ScreenStyle.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Screens.CommandListPanel");
  return instance;
}

constexpr PanelNavigation NAVIGATION{{15, 150}, {55, 150}, {15, 160}, {55, 160}, 40};

// A command given a translation, by Add or in its type-in, as the log tells it: an update of
// a command that is not there (removed meanwhile) adds it, an addition of one that is there
// changes it. Worded from the store just before the change, on the same strand.
RightsChange translationOf(const RightsStore& store, const std::string& command,
                           const std::string& translation, const std::string& asked) {
  if (const auto previous = store.getTranslation(command)) {
    return {"changed " + command + " from " + *previous + " to " + translation, asked};
  }
  return {"added command " + command + " as " + translation, asked};
}

}  // namespace

CommandListPanel::CommandListPanel(ScreenCanvas& canvas) : canvas_(canvas) {}

void CommandListPanel::display() {
  using namespace ScreenStyle;
  std::uint8_t n = FIRST_GENERATED_ID;
  canvas_.createButton("Command List", {.left = 15, .top = 30, .width = 80, .height = 10}, n++,
                       TITLE);
  delMap_.clear();
  editMap_.clear();

  const std::string prefix(1, canvas_.getPrefix());
  const auto commands = canvas_.getRightsStore().getCommandsMap();  // ordered by character codes
  PanelNavigation::forEachOnPage(
      commands, page_, COMMANDS_PER_PAGE, [&](const auto& entry, std::int32_t row) {
        const auto& [command, translation] = entry;
        const std::int32_t top = 40 + row * 10;
        delMap_[n] = command;
        canvas_.createButton("^1Del", {.left = 15, .top = top, .width = 15, .height = 10}, n++,
                             LIST);
        canvas_.createButton("^3" + prefix + "^7" + command,
                             {.left = 30, .top = top, .width = 30, .height = 10}, n++, NAME);
        editMap_[n] = command;
        canvas_.createTextButton(TYPE_IN_LIMIT, translation,
                                 {.left = 60, .top = top, .width = 35, .height = 10}, n++, LIST);
      });

  canvas_.createButton("^2Add", {.left = 15, .top = 140, .width = 15, .height = 10}, ADDBUTTON,
                       LIST);
  canvas_.createTextButton(
      TYPE_IN_LIMIT, "^3" + prefix + "^7" + (newCommand_.empty() ? "<New Command>" : newCommand_),
      {.left = 30, .top = 140, .width = 35, .height = 10}, NEWCOMMANDBUTTON, LIST);
  canvas_.createTextButton(TYPE_IN_LIMIT, newEffect_.empty() ? "<Effect>" : newEffect_,
                           {.left = 65, .top = 140, .width = 30, .height = 10}, NEWEFFECTBUTTON,
                           LIST);
  const std::int32_t pages =
      pageCount(static_cast<std::int32_t>(commands.size()), COMMANDS_PER_PAGE);
  NAVIGATION.draw(canvas_, page_ > 1, page_ < pages);
}

std::shared_ptr<Screen> CommandListPanel::processClicks(std::uint8_t clickId, bool /*rightClick*/) {
  RightsStore& store = canvas_.getRightsStore();
  if (clickId == ADDBUTTON) {
    if (!newCommand_.empty() && !newEffect_.empty() &&
        changeRights(logger(), canvas_, "New Command", "Failed to add new Command!",
                     translationOf(store, newCommand_, newEffect_,
                                   "add command " + newCommand_ + " as " + newEffect_),
                     [&] { store.addCommand(newCommand_, newEffect_); })) {
      newCommand_.clear();
      newEffect_.clear();
    }
    display();
    return shared_from_this();
  }
  if (auto next = PanelNavigation::follow(clickId, *this, page_, canvas_)) {
    return *next;
  }
  if (const auto row = delMap_.find(clickId); row != delMap_.end()) {
    const std::string& command = row->second;
    const auto translation = store.getTranslation(command);
    changeRights(logger(), canvas_, "Command removal", "Failed to remove Command!",
                 {"removed command " + command + (translation ? " (" + *translation + ")" : ""),
                  "remove command " + command},
                 [&] { store.removeCommand(command); });
  }
  return shared_from_this();
}

void CommandListPanel::updateTexts(std::uint8_t clickId, const std::string& text) {
  const std::string typed = ScreenStyle::trim(text);
  if (typed.empty()) {
    return;
  }
  if (clickId == NEWCOMMANDBUTTON) {
    newCommand_ = typed;
    display();
  } else if (clickId == NEWEFFECTBUTTON) {
    newEffect_ = typed;
    display();
  } else if (const auto row = editMap_.find(clickId); row != editMap_.end()) {
    // A refused translation is told; the list goes on showing what is stored.
    RightsStore& store = canvas_.getRightsStore();
    changeRights(logger(), canvas_, "Translation", "Failed to update Command!",
                 translationOf(store, row->second, typed, "change " + row->second + " to " + typed),
                 [&] { store.updateCommand(row->second, typed); });
    display();
  }
}
