#include "Admin.h"

#include <algorithm>

bool Admin::isAuthorizedFor(const std::string& command) const {
  std::lock_guard lock(mutex_);
  return std::find(authorizedCommands_.begin(), authorizedCommands_.end(), command) !=
         authorizedCommands_.end();
}

void Admin::addAuthorizationFor(const std::string& command) {
  std::lock_guard lock(mutex_);
  authorizedCommands_.push_back(command);
}

bool Admin::removeAuthorizationFor(const std::string& command) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(authorizedCommands_.begin(), authorizedCommands_.end(), command);
  if (found == authorizedCommands_.end()) {
    return false;
  }
  authorizedCommands_.erase(found);
  return true;
}

std::vector<std::string> Admin::getAuthorizations() const {
  std::lock_guard lock(mutex_);
  return authorizedCommands_;
}
