#pragma once

#include <string>

// One right cell of the admin rights panel as it was drawn: which admin, which command.
class Authorization {
 public:
  Authorization(std::string username, std::string command)
      : username_(std::move(username)), command_(std::move(command)) {}

  // As the rights store keys the admin: lower case.
  const std::string& getUsername() const { return username_; }
  const std::string& getCommand() const { return command_; }

 private:
  std::string username_;
  std::string command_;
};
