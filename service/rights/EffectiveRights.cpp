/*
 * Turns the grants of admins and groups into look-up tables of who holds what. sourcesOf lists
 * each way an admin holds something, following groups through flatten; resolve drops the sources
 * that have ended or reach nowhere and hands the rest to add, which fills the tables by user. The
 * holds methods then look up the user and, for a command, the command, and let Held::covers weigh
 * host and time. Ends still to come are weighed at each check, so a right stops counting even
 * before the next resolve.
 */
#include "EffectiveRights.h"

#include <algorithm>
#include <functional>

namespace {

using Clock = EffectiveRights::Clock;

// None means for ever, so it gives way to any date: none and 2027-01-31 give 2027-01-31.
std::optional<Day> earlier(const std::optional<Day>& a, const std::optional<Day>& b) {
  if (!a) {
    return b;
  }
  if (!b) {
    return a;
  }
  return std::min(*a, *b);
}

// What a group carries, every chain of groups followed: commands and the window, each with the
// groups it goes through (starting with this one), its reach and its end along the chain.
void flatten(const std::string& key, const GroupsFile::Table& groups, std::vector<std::string>& via,
             const Reach& reach, const std::optional<Day>& until, const std::string& grant,
             std::vector<EffectiveRights::Source>& out) {
  // `key` must be in lower case, as the table's keys are. An unknown group adds no source.
  const auto found = groups.find(key);
  if (found == groups.end()) {
    return;
  }
  // One `via` is shared by the whole recursion: each level pushes its name and pops it at the end,
  // and every source takes a copy of the chain as it stands. Returning between the two would leave
  // a stale name in later sources.
  via.push_back(found->second.name);
  for (const Grant& item : found->second.items) {
    // Limits gather on the way down: a grant until 2027-03-01 of a group whose item ends on
    // 2027-01-31 gives a source that ends on 2027-01-31.
    const Reach narrowed = reach.within(item.reach);
    const auto ends = earlier(until, item.until);
    if (item.kind == Grant::Kind::GROUP) {
      // The file's groups include no circle: the chain ends.
      flatten(item.name, groups, via, narrowed, ends, grant, out);
    } else {
      out.push_back({item.name, item.kind == Grant::Kind::WINDOW, grant, via, narrowed, ends});
    }
  }
  via.pop_back();
}

}  // namespace

std::vector<EffectiveRights::Source> EffectiveRights::sourcesOf(const Admin& admin,
                                                                const GroupsFile::Table& groups) {
  std::vector<Source> sources;
  for (const Grant& grant : admin.getGrants()) {
    if (grant.kind == Grant::Kind::GROUP) {
      std::vector<std::string> via;
      flatten(grant.name, groups, via, grant.reach, grant.until, grant.text, sources);
    } else {
      sources.push_back({grant.name,
                         grant.kind == Grant::Kind::WINDOW,
                         grant.text,
                         {},
                         grant.reach,
                         grant.until});
    }
  }
  return sources;
}

void EffectiveRights::add(const std::string& username, const Source& source) {
  Held& held = source.window ? window_[username] : users_[username][source.command];
  // A right without limits settles every later check, so it needs no entry in `limited` and no end
  // to wait for.
  if (source.reach.everywhere() && !source.until) {
    held.always = true;
    return;
  }
  const auto ends = source.until ? std::optional(source.until->endsAt()) : std::nullopt;
  held.limited.push_back({source.reach, ends});
  if (ends && (!nextEnd_ || *ends < *nextEnd_)) {
    nextEnd_ = ends;
  }
}

EffectiveRights EffectiveRights::resolve(const AdminTable& admins, const GroupsFile::Table& groups,
                                         Clock::time_point now) {
  EffectiveRights rights;
  for (const auto& [username, admin] : admins) {
    rights.users_[username];  // an admin without rights holds nothing, but is one
    for (const Source& source : sourcesOf(*admin, groups)) {
      // Noted before the filter below: a window grant that has ended, or reaches nowhere, still
      // counts as granted, so the window stays restricted when the last such right runs out.
      rights.windowGranted_ = rights.windowGranted_ || source.window;
      if (!source.ended(now) && !source.reach.isNowhere()) {
        rights.add(username, source);
      }
    }
  }
  // The window may also be granted only to groups that nobody is in yet.
  for (const auto& [key, group] : groups) {
    rights.windowGranted_ =
        rights.windowGranted_ ||
        std::any_of(group.items.begin(), group.items.end(),
                    [](const Grant& item) { return item.kind == Grant::Kind::WINDOW; });
  }
  return rights;
}

bool EffectiveRights::Held::covers(const HostRef* host, const Now& now) const {
  if (always) {
    return true;
  }
  // Filled at most once in a call, and only when a right that reaches the host has an end, so the
  // other checks never ask the clock.
  std::optional<Clock::time_point> time;
  return std::any_of(limited.begin(), limited.end(), [&](const Limited& right) {
    // A null host, as holdsAnywhere passes, skips the reach test: any right still running is
    // enough.
    if (host != nullptr && !right.reach.covers(*host)) {
      return false;
    }
    if (!right.until) {
      return true;
    }
    if (!time) {
      time = now();
    }
    // Strictly before: at the end instant itself the right is gone, which agrees with
    // Source::ended.
    return *time < *right.until;
  });
}

bool EffectiveRights::holds(const std::string& username, const std::string& command,
                            const HostRef& host, const Now& now) const {
  const auto user = users_.find(username);
  if (user == users_.end()) {
    return false;
  }
  const auto held = user->second.find(command);
  return held != user->second.end() && held->second.covers(&host, now);
}

bool EffectiveRights::holdsAnywhere(const std::string& username, const std::string& command,
                                    const Now& now) const {
  const auto user = users_.find(username);
  if (user == users_.end()) {
    return false;
  }
  const auto held = user->second.find(command);
  return held != user->second.end() && held->second.covers(nullptr, now);
}

bool EffectiveRights::holdsWindow(const std::string& username, const HostRef& host,
                                  const Now& now) const {
  const auto held = window_.find(username);
  return held != window_.end() && held->second.covers(&host, now);
}
