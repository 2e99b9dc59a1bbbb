#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Grant.h"

// An admin of the rights store: a user name and what that user may run, as admins.txt writes it,
// in order: the commands granted for every host and for ever (the admin's own rights, which the
// window grants and revokes), and, written by hand, groups, rights limited to a host and rights
// that end. Each operation on the list is atomic.
class Admin {
 public:
  explicit Admin(std::string username) : username_(std::move(username)) {}

  const std::string& getUsername() const { return username_; }

  // The admin's own rights: commands granted for every host and for ever.
  bool isAuthorizedFor(const std::string& command) const;
  void addAuthorizationFor(const std::string& command);
  // Removes the first equal own right; true when there was one.
  bool removeAuthorizationFor(const std::string& command);
  std::vector<std::string> getAuthorizations() const;

  // Everything granted, as written, in order.
  void addGrant(Grant grant);
  std::vector<Grant> getGrants() const;

 private:
  const std::string username_;
  mutable std::mutex mutex_;
  std::vector<Grant> grants_;
};
