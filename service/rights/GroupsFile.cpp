/*
 * Builds the table of groups from the text of the file in three steps. parse first collects every
 * group name, then reads each line's items against those names, and last has breakCircles remove
 * the items that lead a group back to itself. Code that follows groups recursively relies on that
 * last step to come to an end. Whatever is left out goes to the warnings with its line number.
 */
#include "GroupsFile.h"

#include <algorithm>
#include <functional>
#include <set>

#include "AsciiCase.h"
#include "LoadWarnings.h"
#include "TextFile.h"

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), asciiLower<char>);
  return text;
}

std::string nameOf(std::string_view field) {
  return std::string(field.starts_with('@') ? field.substr(1) : field);
}

// Drops every item that would close a circle of groups, depth first from each group in name
// order, and tells it.
void breakCircles(GroupsFile::Table& groups, LoadWarnings& warnings) {
  // Groups followed to their end need no second visit: their circles are already broken. This also
  // keeps groups shared by many others from being walked again and again.
  std::set<std::string> done;
  std::vector<std::string> path;  // the groups being followed, outermost first
  std::function<void(const std::string&)> follow = [&](const std::string& key) {
    if (done.contains(key)) {
      return;
    }
    path.push_back(key);
    // at() finds every key: items name only groups that parse collected, and each of those has an
    // entry in the table.
    Group& group = groups.at(key);
    auto& items = group.items;
    for (auto item = items.begin(); item != items.end();) {
      if (item->kind != Grant::Kind::GROUP) {
        ++item;
        continue;
      }
      // Only a group still on the path closes a circle. With "a;@b" and "b;@a", following a
      // reaches b, whose @a is dropped and told as "a -> b -> a"; a keeps @b.
      if (const auto back = std::find(path.begin(), path.end(), item->name); back != path.end()) {
        std::string circle;
        for (auto step = back; step != path.end(); ++step) {
          circle += groups.at(*step).name + " -> ";
        }
        warnings.partNotLoaded(GroupsFile::NAME, group.line, item->text + " of group " + group.name,
                               "it leads back to " + groups.at(item->name).name + " (" + circle +
                                   groups.at(item->name).name + ")");
        item = items.erase(item);
        continue;
      }
      // The iterator stays valid: the call never comes back to a group on the path, so it erases
      // only from other groups' items.
      follow(item->name);
      ++item;
    }
    path.pop_back();
    done.insert(key);
  };
  for (const auto& [key, group] : groups) {
    follow(key);
  }
}

}  // namespace

GroupsFile::Table GroupsFile::parse(std::string_view contents, const GrantNames& given,
                                    LoadWarnings& warnings) {
  const auto lines = TextFile::splitLines(contents);
  // The names first: a group may carry one defined further down.
  std::set<std::string> defined;
  for (const auto& line : lines.records) {
    if (!TextFile::isComment(line)) {
      const auto fields = TextFile::splitFields(line);
      if (!fields.empty() && !TextFile::isBlank(nameOf(fields[0]))) {
        defined.insert(lowerCase(nameOf(fields[0])));
      }
    }
  }
  GrantNames names = given;
  names.groupsFile = true;
  // Replaces the caller's test, so that items are checked against this text's own names. It refers
  // to the local set, so `names` must not leave this function.
  names.isGroup = [&defined](const std::string& name) { return defined.contains(name); };

  Table groups;
  for (std::size_t i = 0; i < lines.records.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string& line = lines.records[i];
    if (TextFile::isComment(line)) {
      continue;
    }
    const auto fields = TextFile::splitFields(line);
    if (fields.empty() || TextFile::isBlank(nameOf(fields[0]))) {
      warnings.lineNotLoaded(NAME, number, "the group's name is blank");
      continue;
    }
    Group group{nameOf(fields[0]), number, {}};
    for (std::size_t k = 1; k < fields.size(); ++k) {
      const std::string& field = fields[k];
      if (field.empty()) {
        continue;
      }
      // Asked before readGrant, so a command word that holds '@' or '~' is still taken as that
      // command.
      if (names.isCommand(field)) {
        group.items.push_back(Grant::plainCommand(field));
        continue;
      }
      auto read = readGrant(field, names);
      if (auto* why = std::get_if<std::string>(&read)) {
        warnings.partNotLoaded(NAME, number, field + " of group " + group.name, *why);
      } else {
        group.items.push_back(std::get<Grant>(std::move(read)));
      }
    }
    const std::string key = lowerCase(group.name);
    // The last definition wins: its items replace the earlier ones and are not merged with them,
    // so the warning names the earlier line as the one not loaded.
    if (const auto earlier = groups.find(key); earlier != groups.end()) {
      warnings.lineNotLoaded(
          NAME, earlier->second.line,
          "line " + std::to_string(number) + " defines the group " + group.name + " again");
    }
    groups[key] = std::move(group);
  }
  warnings.linesAfterBlank(NAME, lines);
  // Runs once the table is complete, since a circle can pass through groups defined further down
  // and a repeated definition may replace items.
  breakCircles(groups, warnings);
  return groups;
}
