#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "LoggedCommand.h"

// The commands run on one host, the latest CAPACITY of them: the oldest goes when a new one
// comes to a full log. Entries never change, so a copy of the log shares them.
//
// Not synchronised: its host reaches it from the host's strand only.
class CommandLog {
 public:
  static constexpr std::size_t CAPACITY = 100;

  void add(std::shared_ptr<const LoggedCommand> command);
  // Oldest first.
  std::vector<std::shared_ptr<const LoggedCommand>> entries() const;
  std::size_t size() const { return ring_.size(); }

 private:
  // Once full, a ring: the newest entry takes the place of the oldest, so that a busy host
  // does not move 99 entries for every command.
  std::vector<std::shared_ptr<const LoggedCommand>> ring_;
  std::size_t oldest_ = 0;
};
