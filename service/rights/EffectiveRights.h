#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Admin.h"
#include "Grant.h"
#include "GroupsFile.h"

// What every admin may run, on which hosts and until when, resolved once from their grants and
// the groups (when a file is loaded or changed, and when a right ends), so that a command's check
// is two look-ups: the user's rights, then the command's. Rights only add up: a user holds a
// command on a host when any of their grants, directly or through any chain of groups, reaches
// that host and has not ended; along a chain, reaches narrow and the earliest end counts.
//
// Immutable once made: the store replaces it whole.
class EffectiveRights {
 public:
  using Clock = std::chrono::system_clock;
  using AdminTable = std::map<std::string, std::shared_ptr<Admin>>;

  // One way a user holds a command (or the window): the grant of the admin's line it comes from,
  // the groups it goes through, where it reaches and when it ends.
  struct Source {
    std::string command;  // or the window's word
    bool window = false;
    std::string grant;             // as written on the admin's line
    std::vector<std::string> via;  // the groups, outermost first ("moderators", "staff")
    Reach reach;
    std::optional<Day> until;  // the earliest end along the chain
    bool ended(Clock::time_point now) const { return until && until->endsAt() <= now; }
  };

  EffectiveRights() = default;
  // Resolved as of `now`: rights that have ended are left out.
  static EffectiveRights resolve(const AdminTable& admins, const GroupsFile::Table& groups,
                                 Clock::time_point now);
  // Every way the admin holds anything, ended ones included, in the order of the admin's line.
  static std::vector<Source> sourcesOf(const Admin& admin, const GroupsFile::Table& groups);

  // The time, asked only where a right that ends must be weighed.
  using Now = std::function<Clock::time_point()>;

  // `username` in lower case.
  bool holds(const std::string& username, const std::string& command, const HostRef& host,
             const Now& now) const;
  bool holdsAnywhere(const std::string& username, const std::string& command, const Now& now) const;
  // Whether anybody is granted the window itself: from then on, only those who hold it on a
  // host may open it there.
  bool windowGranted() const { return windowGranted_; }
  bool holdsWindow(const std::string& username, const HostRef& host, const Now& now) const;
  // The earliest end of a right that has not ended yet.
  std::optional<Clock::time_point> nextEnd() const { return nextEnd_; }

 private:
  struct Limited {
    Reach reach;
    std::optional<Clock::time_point> until;
  };
  // One user's right to one command: held everywhere for ever, or only so.
  struct Held {
    bool always = false;
    std::vector<Limited> limited;
    bool covers(const HostRef* host, const Now& now) const;
  };
  using Rights = std::unordered_map<std::string, Held>;

  void add(const std::string& username, const Source& source);

  std::unordered_map<std::string, Rights> users_;
  std::unordered_map<std::string, Held> window_;  // by user
  bool windowGranted_ = false;
  std::optional<Clock::time_point> nextEnd_;
};
