#include "screens/CommandListPanel.h"

#include <log4cplus/logger.h>

#include "Host.h"
#include "IOError.h"
#include "Pitwarden.h"
#include "screens/RefusalNotice.h"
#include "screens/ScreenStyle.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Screens.CommandListPanel");
  return instance;
}

constexpr PanelNavigation NAVIGATION{{15, 150}, {55, 150}, {15, 160}, {55, 160}, 40};

}  // namespace

CommandListPanel::CommandListPanel(std::int8_t connectionId, Host& host)
    : host_(host), connectionId_(connectionId) {}

void CommandListPanel::display() {
  using namespace ScreenStyle;
  std::uint8_t n = FIRST_GENERATED_ID;
  host_.createButton("Command List", 10, 80, 15, 30, n++, TITLE, connectionId_);
  delMap_.clear();
  editMap_.clear();

  const std::string prefix(1, host_.getPrefix());
  const auto commands = Pitwarden::getCommandsMap();  // ordered by character codes
  std::int32_t i = 0;
  for (const auto& [command, translation] : commands) {
    ++i;
    if (i <= (page_ - 1) * COMMANDS_PER_PAGE || i > page_ * COMMANDS_PER_PAGE) {
      continue;
    }
    const std::int32_t top = 30 + (i - (page_ - 1) * COMMANDS_PER_PAGE) * 10;
    delMap_[n] = command;
    host_.createButton("^1Del", 10, 15, 15, top, n++, LIST, connectionId_);
    host_.createButton("^3" + prefix + "^7" + command, 10, 30, 30, top, n++, NAME, connectionId_);
    editMap_[n] = command;
    const auto draft = refusedEdits_.find(command);
    host_.createTextButton(TYPE_IN_LIMIT,
                           draft != refusedEdits_.end() ? draft->second : translation, 10, 35, 60,
                           top, n++, LIST, connectionId_);
  }

  host_.createButton("^2Add", 10, 15, 15, 140, ADDBUTTON, LIST, connectionId_);
  host_.createTextButton(
      TYPE_IN_LIMIT, "^3" + prefix + "^7" + (newCommand_.empty() ? "<New Command>" : newCommand_),
      10, 35, 30, 140, NEWCOMMANDBUTTON, LIST, connectionId_);
  host_.createTextButton(TYPE_IN_LIMIT, newEffect_.empty() ? "<Effect>" : newEffect_, 10, 30, 65,
                         140, NEWEFFECTBUTTON, LIST, connectionId_);
  const std::int32_t pages =
      pageCount(static_cast<std::int32_t>(commands.size()), COMMANDS_PER_PAGE);
  NAVIGATION.draw(host_, connectionId_, page_ > 1, page_ < pages);
}

std::shared_ptr<Screen> CommandListPanel::processClicks(std::uint8_t clickId, bool /*rightClick*/) {
  if (clickId == ADDBUTTON) {
    if (!newCommand_.empty() && !newEffect_.empty()) {
      try {
        Pitwarden::addCommand(newCommand_, newEffect_);
        newCommand_.clear();
        newEffect_.clear();
      } catch (const IOError& e) {
        noticeNotSaved(logger(), host_, connectionId_, "New Command", "Failed to add new Command!",
                       e);
      } catch (const RefusedValue& e) {
        noticeRefusal(logger(), host_, connectionId_, "New Command", e);
      }
    }
    display();
    return shared_from_this();
  }
  if (auto next = PanelNavigation::follow(clickId, *this, page_, host_, connectionId_)) {
    return *next;
  }
  if (const auto row = delMap_.find(clickId); row != delMap_.end()) {
    try {
      Pitwarden::removeCommand(row->second);
    } catch (const IOError& e) {
      noticeNotSaved(logger(), host_, connectionId_, "Command removal", "Failed to remove Command!",
                     e);
    }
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
    // Copied: the drawing below rebuilds the map.
    const std::string command = row->second;
    try {
      Pitwarden::updateCommand(command, typed);
      refusedEdits_.erase(command);
    } catch (const IOError& e) {
      noticeNotSaved(logger(), host_, connectionId_, "Translation", "Failed to update Command!", e);
    } catch (const RefusedValue& e) {
      refusedEdits_[command] = typed;
      noticeRefusal(logger(), host_, connectionId_, "Translation", e);
    }
    display();
  }
}
