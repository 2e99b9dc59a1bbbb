#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Grant.h"

class LoadWarnings;

// A group of groups.txt: what it carries, as written.
struct Group {
  std::string name;  // as written, without its '@'
  std::size_t line = 0;
  std::vector<Grant> items;
};

// The format of groups.txt, an optional file: one group a line, its name, then what it carries,
// ';'-separated: command words and other groups (@name), each of them limited, or not, to one
// host and ending, or not, on a day, as rights of admins.txt are. Comments and what follows the
// first blank line hold none. Groups are named in any letter case.
class GroupsFile {
 public:
  static constexpr const char* NAME = "groups.txt";
  // By lower-case name.
  using Table = std::map<std::string, Group>;

  // The groups of `contents`, with every group they include known and none including itself
  // through others: an item naming a group that is not there, and one that would close a
  // circle, is not loaded, and goes to `warnings` with its file and line, as does every line
  // and item not loaded (a command that commands.txt does not hold, a group defined twice).
  static Table parse(std::string_view contents, const GrantNames& names, LoadWarnings& warnings);
};
