#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "ConnectionBudget.h"
#include "Host.h"
#include "HostsFile.h"

class RightsStore;

// The hosts the service serves, one per line of hosts.txt in its order, each with the line it
// was made from, and the hosts that were removed from the file and are still closing. A host is
// its name and port: a new hosts.txt keeps the host of every line that keeps them (its session,
// its connections and its command log), reopens one whose password changed, closes the removed
// ones with TINY_CLOSE and opens the new ones.
//
// Lives on the loop (the executor given, which one thread runs: it is every host's strand);
// every member function is called there.
class HostRoster {
 public:
  // How long a host's clean close waits for the host to take its TINY_CLOSE.
  static constexpr std::chrono::milliseconds CLOSE_TIMEOUT{2000};

  // How a new hosts.txt changed the hosts.
  struct Change {
    std::size_t added = 0;
    std::size_t removed = 0;
    std::size_t changed = 0;
  };

  // `changed` is called whenever the hosts, or the session of one of them, changed.
  // `logWriter`, when given, takes the hosts' command records (Host); it outlives the roster.
  HostRoster(asio::any_io_executor loop, RightsStore& store, ConnectionBudget& budget,
             SessionTimeouts timeouts, std::function<void()> changed,
             const LogWriter* logWriter = nullptr);
  ~HostRoster();

  HostRoster(const HostRoster&) = delete;
  HostRoster& operator=(const HostRoster&) = delete;

  const std::vector<std::unique_ptr<Host>>& hosts() const { return hosts_; }

  // One more host, whose session starts opening at once with the prefix given.
  Host& add(const HostLine& line, char prefix);
  // Takes the hosts of a new hosts.txt, as above.
  Change take(const std::vector<HostLine>& lines, char prefix);
  // Every session is opened anew with the prefix given (it goes in the InSim init).
  void reopenAll(char prefix);
  // The built-ins' words and who may ask them, for every host from now on.
  void setBuiltins(const BuiltinCommands& builtins);
  // Called on the loop whenever what the status page shows of a host besides its session changes,
  // for hosts added from now on (Host::onShownChange).
  void onShownChange(std::function<void()> logged) { shownChange_ = std::move(logged); }
  // A clean stop: every host's session is ended (TINY_CLOSE, at most `timeout`), those still
  // closing after a reload included; `done` is called once all are closed.
  void closeAll(std::chrono::milliseconds timeout, std::function<void()> done);

 private:
  // A host removed from hosts.txt, until its session is closed.
  struct Leaving {
    std::unique_ptr<Host> host;
    std::vector<std::function<void()>> whenClosed;
  };

  void reopen(std::size_t index, char prefix);
  // Closes the host's session and lets it go once nothing can reach it any more.
  void retire(std::size_t index);
  void retired(Host* host);

  const asio::any_io_executor loop_;
  RightsStore& store_;
  ConnectionBudget& budget_;
  const SessionTimeouts timeouts_;
  const std::function<void()> changed_;
  const LogWriter* const logWriter_;
  BuiltinCommands builtins_;
  std::function<void()> shownChange_;
  std::vector<std::unique_ptr<Host>> hosts_;
  // hosts_[i] was made from lines_[i].
  std::vector<HostLine> lines_;
  std::vector<Leaving> leaving_;
};
