/*
 * Builds the chat replies that list commands and connected admins, and records a warning when a
 * configured command takes a built-in's word. The two answers only format their items; lines then
 * packs these in order and passes each finished line through shortened, which enforces the message
 * limit.
 */
#include "ChatBuiltins.h"

#include "LoadWarnings.h"

namespace ChatBuiltins {

namespace {

constexpr const char* SEPARATOR = ", ";

// Lengths are in bytes, and the dots count: with a limit of 100, a line of 120 keeps 97 and ends
// at exactly 100.
std::string shortened(std::string line) {
  if (line.size() > PRIVATE_MESSAGE_LENGTH) {
    line.resize(PRIVATE_MESSAGE_LENGTH - 3);
    line += "...";
  }
  return line;
}

}  // namespace

std::vector<std::string> lines(const std::string& head, const std::vector<std::string>& items,
                               const std::string& none) {
  if (items.empty()) {
    return {none};
  }
  std::vector<std::string> out;
  std::string line = head;
  std::size_t onLine = 0;
  for (const auto& item : items) {
    // The 2 is the length of SEPARATOR and must change with it. Were LINE_LENGTH 80, a line of 70
    // would still take an item of 8, but not one of 9.
    const bool fits =
        onLine < ITEMS_PER_LINE && line.size() + (onLine > 0 ? 2 : 0) + item.size() <= LINE_LENGTH;
    // An item too long for any line still goes on an empty one, or after the head, and is left to
    // shortened to cut.
    if (onLine > 0 && !fits) {
      out.push_back(shortened(std::move(line)));
      // A moved-from string has unspecified contents, so it is cleared; later lines start without
      // the head.
      line.clear();
      onLine = 0;
    }
    if (onLine > 0) {
      line += SEPARATOR;
    }
    line += item;
    ++onLine;
  }
  out.push_back(shortened(std::move(line)));
  return out;
}

std::vector<std::string> helpAnswer(char prefix, const RightsStore::CommandTable& held,
                                    bool withTranslations) {
  std::vector<std::string> items;
  items.reserve(held.size());
  for (const auto& [command, translation] : held) {
    std::string item(1, prefix);
    item += command;
    if (withTranslations) {
      item += " (" + translation + ")";
    }
    items.push_back(std::move(item));
  }
  return lines("Commands you may run here: ", items, "You may run no commands here.");
}

std::vector<std::string> adminsAnswer(const std::vector<ConnectedAdmin>& admins) {
  std::vector<std::string> items;
  items.reserve(admins.size());
  for (const auto& admin : admins) {
    // ^8: the player name's colours end with it.
    items.push_back(admin.playerName + "^8 (" + admin.username + ")");
  }
  return lines("Admins here: ", items, "No admins are connected here.");
}

void warnOfShadowed(const BuiltinCommands& builtins, const RightsStore& store,
                    LoadWarnings& warnings) {
  const std::pair<const BuiltinCommand*, const char*> named[] = {
      {&builtins.help, "helpCommand"}, {&builtins.admins, "adminsCommand"}};
  for (const auto& [builtin, key] : named) {
    if (store.getTranslation(builtin->word)) {
      warnings.likelyMistake(RightsStore::COMMANDS_FILE,
                             "command " + LoadWarnings::quoted(builtin->word) +
                                 " is run as written there, and the built-in of that word (" + key +
                                 " in adminRights.cfg) is off while it is");
    }
  }
}

}  // namespace ChatBuiltins
