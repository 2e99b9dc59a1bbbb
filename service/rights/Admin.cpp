/*
 * Keeps one admin's ordered list of grants, with each method taking the same mutex; the check, the
 * removal and the listing of own rights see plain grants alone, so one with a group, host or end
 * date shows only in getGrants.
 */
#include "Admin.h"

#include <algorithm>

namespace {

// The lambda refers to `command` without copying it, so it must not outlive that string.
auto ownRight(const std::string& command) {
  return [&command](const Grant& grant) { return grant.plain() && grant.name == command; };
}

}  // namespace

bool Admin::isAuthorizedFor(const std::string& command) const {
  std::lock_guard lock(mutex_);
  return std::any_of(grants_.begin(), grants_.end(), ownRight(command));
}

void Admin::addAuthorizationFor(const std::string& command) {
  std::lock_guard lock(mutex_);
  // Duplicates are kept: a command added twice takes two removals.
  grants_.push_back(Grant::plainCommand(command));
}

bool Admin::removeAuthorizationFor(const std::string& command) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(grants_.begin(), grants_.end(), ownRight(command));
  if (found == grants_.end()) {
    return false;
  }
  grants_.erase(found);
  return true;
}

std::vector<std::string> Admin::getAuthorizations() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> commands;
  for (const auto& grant : grants_) {
    if (grant.plain()) {
      commands.push_back(grant.name);
    }
  }
  return commands;
}

void Admin::addGrant(Grant grant) {
  std::lock_guard lock(mutex_);
  grants_.push_back(std::move(grant));
}

std::vector<Grant> Admin::getGrants() const {
  std::lock_guard lock(mutex_);
  return grants_;
}
