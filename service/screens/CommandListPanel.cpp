#include "CommandListPanel.h"

#include <utility>

#include <log4cplus/logger.h>

#include "RightsChange.h"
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
// changes it. Worded from the store right before the change.
RightsChange translationOf(const RightsStore& store, const std::string& command,
                           const std::string& translation, const std::string& asked) {
  if (const auto previous = store.getTranslation(command)) {
    return {"changed " + command + " from " + *previous + " to " + translation, asked};
  }
  return {"added command " + command + " as " + translation, asked};
}

// A command's removal takes it from every admin who held it: the log names them.
RightsChange removalOf(const RightsStore& store, const std::string& command) {
  const auto translation = store.getTranslation(command);
  std::string holders;
  for (const auto& [username, admin] : store.getAdminMap()) {
    if (admin->isAuthorizedFor(command)) {
      holders += (holders.empty() ? "" : ", ") + username;
    }
  }
  return {"removed command " + command + (translation ? " (" + *translation + ")" : "") +
              (holders.empty() ? "" : ", revoking it from " + holders),
          "remove command " + command};
}

// Once the window is granted as a right, a command that exists may be changed or removed from it
// only by whom holds that command on this host.
void mayChange(const RightsStore& store, const std::string& editor, const HostRef& here,
               const std::string& command) {
  if (store.windowGranted() && store.getTranslation(command) &&
      !store.holdsOn(editor, command, here)) {
    throw RefusedValue(editor + " does not hold " + command + " on this host, and so cannot " +
                       "change it");
  }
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
  if (clickId == ADDBUTTON) {
    if (!newCommand_.empty() && !newEffect_.empty()) {
      // Taken at once: a second click on Add finds nothing typed. The texts come back if the
      // command could not be added, unless something else was typed meanwhile.
      const std::string command = std::exchange(newCommand_, {});
      const std::string effect = std::exchange(newEffect_, {});
      changeRights(
          logger(), canvas_, "New Command", "Failed to add new Command!",
          [command, effect](const RightsStore& store) {
            return translationOf(store, command, effect,
                                 "add command " + command + " as " + effect);
          },
          [command, effect, editor = canvas_.getUsername(),
           here = canvas_.getHostRef()](RightsStore& store) {
            mayChange(store, editor, here, command);
            return store.addCommand(command, effect);
          },
          [self = weakSelf(), command, effect](bool made) {
            const auto panel = self.lock();
            if (!made && panel && panel->newCommand_.empty() && panel->newEffect_.empty()) {
              panel->newCommand_ = command;
              panel->newEffect_ = effect;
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
        logger(), canvas_, "Command removal", "Failed to remove Command!",
        [command = row->second](const RightsStore& store) { return removalOf(store, command); },
        [command = row->second, editor = canvas_.getUsername(),
         here = canvas_.getHostRef()](RightsStore& store) {
          mayChange(store, editor, here, command);
          return store.removeCommand(command);
        });
  }
  return shared_from_this();
}

std::weak_ptr<CommandListPanel> CommandListPanel::weakSelf() {
  return std::static_pointer_cast<CommandListPanel>(shared_from_this());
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
    // A refused translation is told; the list is drawn again with what is stored.
    changeRights(
        logger(), canvas_, "Translation", "Failed to update Command!",
        [command = row->second, typed](const RightsStore& store) {
          return translationOf(store, command, typed, "change " + command + " to " + typed);
        },
        [command = row->second, typed, editor = canvas_.getUsername(),
         here = canvas_.getHostRef()](RightsStore& store) {
          mayChange(store, editor, here, command);
          return store.updateCommand(command, typed);
        });
  }
}
