#pragma once

#include <mutex>
#include <string>
#include <vector>

// An admin of the rights store: a user name and the commands that user may run, in the
// order granted. Each operation on the list is atomic.
class Admin {
 public:
  explicit Admin(std::string username) : username_(std::move(username)) {}

  const std::string& getUsername() const { return username_; }

  bool isAuthorizedFor(const std::string& command) const;
  void addAuthorizationFor(const std::string& command);
  // Removes the first equal entry; true when there was one.
  bool removeAuthorizationFor(const std::string& command);
  std::vector<std::string> getAuthorizations() const;

 private:
  const std::string username_;
  mutable std::mutex mutex_;
  std::vector<std::string> authorizedCommands_;
};
