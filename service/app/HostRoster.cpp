/*
 * Keeps the list of hosts in step with hosts.txt and carries out their opening, reopening and
 * closing. `hosts_` and `lines_` run in parallel and are changed together, while a removed host
 * moves to `leaving_` until its close is reported. Work on an existing session is posted to that
 * host's executor with a plain pointer, and reports of a close are posted back to the loop. A host
 * must therefore outlive the work posted for it, which is why removal takes several steps.
 */
#include "HostRoster.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include <asio/post.hpp>

HostRoster::HostRoster(asio::any_io_executor loop, RightsStore& store, ConnectionBudget& budget,
                       SessionTimeouts timeouts, std::function<void()> changed,
                       const LogWriter* logWriter)
    : loop_(std::move(loop)),
      store_(store),
      budget_(budget),
      timeouts_(timeouts),
      changed_(std::move(changed)),
      logWriter_(logWriter) {}

HostRoster::~HostRoster() = default;

Host& HostRoster::add(const HostLine& line, char prefix) {
  // One thread runs the loop, so the loop's own executor is every host's strand (an implicit
  // one); with a pool of threads each host would get asio::make_strand.
  hosts_.push_back(std::make_unique<Host>(loop_, store_, budget_, line.hostname, line.port,
                                          line.password, prefix, timeouts_, changed_, logWriter_));
  // The host gets the words and the callback as they stand now, so onShownChange() has to come
  // before the first add() to reach all hosts.
  hosts_.back()->setBuiltins(builtins_);
  hosts_.back()->onShownChange(shownChange_);
  lines_.push_back(line);
  changed_();
  return *hosts_.back();
}

// With A, B and C served and a new list of B with another password, C and D, this reopens B,
// leaves C alone, retires A and adds D: one added, one removed, one changed.
HostRoster::Change HostRoster::take(const std::vector<HostLine>& lines, char prefix) {
  std::map<std::pair<std::string, int>, std::size_t> listed;  // by name and port
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    listed.emplace(std::pair(lines_[i].hostname, lines_[i].port), i);
  }
  Change change;
  std::vector<bool> kept(hosts_.size(), false);
  std::vector<HostLine> added;
  for (const auto& line : lines) {
    const auto found = listed.find({line.hostname, line.port});
    // A second line with the same name and port finds its host already claimed and gets a host of
    // its own.
    if (found == listed.end() || kept[found->second]) {
      added.push_back(line);
      continue;
    }
    const std::size_t i = found->second;
    kept[i] = true;
    if (lines_[i].password != line.password) {
      // Stored first, because reopen() reads the password from `lines_`.
      lines_[i].password = line.password;
      ++change.changed;
      reopen(i, prefix);
    }
  }
  // From the back, since retire() erases and shifts what follows: with 0 and 2 to go, 2 goes first
  // and 0 is still at its place in `kept`. New hosts are added only afterwards, as `kept` has no
  // entry for them.
  for (std::size_t i = hosts_.size(); i-- > 0;) {
    if (!kept[i]) {
      retire(i);
      ++change.removed;
    }
  }
  for (const auto& line : added) {
    add(line, prefix);
  }
  change.added = added.size();
  return change;
}

void HostRoster::reopenAll(char prefix) {
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    reopen(i, prefix);
  }
}

void HostRoster::setBuiltins(const BuiltinCommands& builtins) {
  builtins_ = builtins;
  for (const auto& host : hosts_) {
    host->setBuiltins(builtins_);
  }
}

void HostRoster::reopen(std::size_t i, char prefix) {
  // The password is copied into the handler, because the index may belong to another host by the
  // time it runs.
  asio::post(hosts_[i]->getExecutor(), [host = hosts_[i].get(), password = lines_[i].password,
                                        prefix] { host->reopen(password, prefix); });
}

// A host's handlers hold it by plain reference: it goes only once its session is closed, and
// after every piece of work posted for it before that.
void HostRoster::retire(std::size_t index) {
  // Taken before the move, which leaves the list's own pointer null; the Host itself stays at its
  // address.
  Host* host = hosts_[index].get();
  leaving_.push_back({std::move(hosts_[index]), {}});
  hosts_.erase(hosts_.begin() + static_cast<std::ptrdiff_t>(index));
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
  changed_();
  asio::post(host->getExecutor(), [this, host] {
    // The report is posted and not handled on the spot, so that the host is not destroyed inside
    // its own close().
    host->close(CLOSE_TIMEOUT,
                [this, host] { asio::post(loop_, [this, host] { retired(host); }); });
  });
}

void HostRoster::retired(Host* host) {
  const auto found = std::find_if(leaving_.begin(), leaving_.end(),
                                  [host](const Leaving& l) { return l.host.get() == host; });
  if (found == leaving_.end()) {
    return;
  }
  // Moved out before the erase, which destroys the entry along with its host; the waiting
  // callbacks run after that.
  const auto waiting = std::move(found->whenClosed);
  leaving_.erase(found);
  for (const auto& closed : waiting) {
    closed();
  }
}

void HostRoster::closeAll(std::chrono::milliseconds timeout, std::function<void()> done) {
  if (hosts_.empty() && leaving_.empty()) {
    done();
    return;
  }
  // Two hosts served and one still leaving make 3, and `done` runs with the third report. The
  // count is shared by the copies of `closed`.
  auto remaining = std::make_shared<std::size_t>(hosts_.size() + leaving_.size());
  // Called on the loop or on a host's strand, which the loop's one thread runs alike.
  auto closed = [this, remaining, done = std::move(done)] {
    asio::post(loop_, [remaining, done] {
      if (--*remaining == 0) {
        done();
      }
    });
  };
  // Their close is already under way with CLOSE_TIMEOUT, so they are only waited for, and
  // `timeout` does not apply to them.
  for (auto& leaving : leaving_) {
    leaving.whenClosed.push_back(closed);
  }
  for (const auto& host : hosts_) {
    asio::post(host->getExecutor(),
               [host = host.get(), timeout, closed] { host->close(timeout, closed); });
  }
}
