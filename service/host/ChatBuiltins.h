#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "RightsStore.h"
#include "ServiceConfig.h"

class LoadWarnings;

// The answers of the commands the service gives itself in chat (BuiltinCommands): the commands
// one may run on a host, and who is admin there. An answer goes privately to whoever asked, a
// few items a line.
namespace ChatBuiltins {

// The longest line of an answer: as long as the host shows a message in one line.
constexpr std::size_t LINE_LENGTH = 95;
// Items a line at most, so that a line reads at a glance.
constexpr std::size_t ITEMS_PER_LINE = 6;
// The longest text a private message carries (IS_MTC); an item longer than a line of its own is
// shortened to it, with "..." at its end.
constexpr std::size_t PRIVATE_MESSAGE_LENGTH = 127;

// `head` then the items, ", " between them, in lines of at most ITEMS_PER_LINE items and
// LINE_LENGTH bytes (an item that fits no line has one of its own); `none` alone when there are
// no items.
std::vector<std::string> lines(const std::string& head, const std::vector<std::string>& items,
                               const std::string& none);

// The commands held, each after the prefix; with its translation for a host administrator.
std::vector<std::string> helpAnswer(char prefix, const RightsStore::CommandTable& held,
                                    bool withTranslations);

// The admins connected: each one's player name and user name.
struct ConnectedAdmin {
  std::string playerName;
  std::string username;
};
std::vector<std::string> adminsAnswer(const std::vector<ConnectedAdmin>& admins);

// A command of commands.txt named as a built-in is run as written there, and the built-in is off
// while it is: each such word is told as a likely mistake of commands.txt.
void warnOfShadowed(const BuiltinCommands& builtins, const RightsStore& store,
                    LoadWarnings& warnings);

}  // namespace ChatBuiltins
