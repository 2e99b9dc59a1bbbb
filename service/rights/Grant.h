#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// A host of hosts.txt as a right's reach names it: its host name (or address) and InSim port.
struct HostRef {
  std::string hostname;
  int port = 0;

  // "10.0.0.7:29999"
  std::string text() const { return hostname + ":" + std::to_string(port); }
};

// Where a right reaches: every host, one host (a name and a port), every port of one host
// name, or, where two limits meet that share no host, nowhere. Host names are matched in any
// letter case, as the system's resolver matches them.
class Reach {
 public:
  // Every host.
  Reach() = default;
  // One host name, and one port of it or, with none, every port.
  Reach(std::string hostname, std::optional<int> port);
  static Reach nowhere();

  bool everywhere() const { return !nowhere_ && !hostname_; }
  bool isNowhere() const { return nowhere_; }
  bool covers(const HostRef& host) const;
  // Where both reach.
  Reach within(const Reach& other) const;
  // "all hosts", "10.0.0.7:29999", "every port of lfs1.example.net", "no host"
  std::string describe() const;

  bool operator==(const Reach&) const = default;

 private:
  std::optional<std::string> hostname_;  // lower case
  std::optional<int> port_;
  bool nowhere_ = false;
};

// A day of the calendar, as the files write it (YYYY-MM-DD): a right that ends on it is held up
// to the end of that day in the service's local time.
struct Day {
  int year = 0;
  int month = 0;
  int day = 0;

  // None for anything but a date of the calendar written YYYY-MM-DD.
  static std::optional<Day> parse(std::string_view text);
  std::string text() const;
  // The first instant after the day, in local time.
  std::chrono::system_clock::time_point endsAt() const;

  auto operator<=>(const Day&) const = default;
};

// One right of an admin's line or a group's line, as written: a command, a group (@name) or the
// admin window itself (the window command's word), each limited, or not, to one host
// (@host:port or @host) and ending, or not, on a day (~YYYY-MM-DD).
struct Grant {
  enum class Kind { COMMAND, GROUP, WINDOW };

  Kind kind = Kind::COMMAND;
  // The command word, the group's name (lower case, without its '@'), or the window's word.
  std::string name;
  Reach reach;
  std::optional<Day> until;
  // The field as written in its file, written back as it is, and its line there (0: made by
  // the window).
  std::string text;
  std::size_t line = 0;

  // Today's form: a command everywhere, for ever.
  bool plain() const { return kind == Kind::COMMAND && reach.everywhere() && !until; }
  // The first instant it is no longer held; none: held for ever.
  std::optional<std::chrono::system_clock::time_point> endsAt() const;

  static Grant plainCommand(const std::string& command) {
    return {Kind::COMMAND, command, Reach(), std::nullopt, command, 0};
  }
};

// What the files define, for reading a grant: the commands of commands.txt, the groups of
// groups.txt (by lower-case name; none without the file) and the window command's word.
struct GrantNames {
  std::function<bool(const std::string&)> isCommand;
  std::function<bool(const std::string&)> isGroup;
  bool groupsFile = false;
  std::string window;
};

// What a field that is no command of commands.txt as it stands means: a grant, or why it is
// none (in the words the files' warnings use: "commands.txt has no command kick").
std::variant<Grant, std::string> readGrant(std::string_view field, const GrantNames& names);

// The window command's word, matched in any letter case as in chat.
bool isWindowWord(std::string_view field, std::string_view window);
