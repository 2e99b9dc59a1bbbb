#pragma once

#include <chrono>
#include <string>

// One executed command of a host's command log. Never changes once made, so entries are
// shared between the log and the copies handed out of it.
class LoggedCommand {
 public:
  using Date = std::chrono::sys_time<std::chrono::milliseconds>;

  LoggedCommand(Date date, std::string username, std::string command, std::string effect,
                std::string parameters);

  // When the command ran.
  Date getDate() const { return date_; }
  // As the host reported it, letter case kept.
  const std::string& getUsername() const { return username_; }
  // The word typed after the prefix.
  const std::string& getCommand() const { return command_; }
  // The translation sent in the command's place.
  const std::string& getEffect() const { return effect_; }
  // The text that followed the command word, from its leading blank on; empty when none.
  const std::string& getParameters() const { return parameters_; }

 private:
  const std::string username_;
  const std::string command_;
  const std::string effect_;
  const std::string parameters_;
  const Date date_;
};
