/*
 * Measures whether one host's commands keep their latency while another host floods the service
 * and nobody reads the service's output. The work hangs on the driver's event loop: timer chains
 * send numbered commands, the hosts' observer passes returning ones to arrived, and the output
 * pipe is drained only while it is watched. run() goes through a warm-up, a phase with the pipe
 * read and one with it unread, then reads again. The results are taken after that catch-up,
 * because a command from the unread phase may come back only then.
 */
#include "StuckOutput.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iostream>

#include "Percentile.h"
#include "Table.h"
#include "Units.h"
#include "Waiting.h"

namespace {

// Both connections can have the id 1 because they sit on different hosts. Their user names must
// match the admins that run() writes, which give them the right to kick.
const insim::Connection FLOODER{1, "flooder", "^7Flooder", false};
const insim::Connection MEASURED{1, "bencher", "^7Bencher", false};
constexpr auto SESSION_LIMIT = std::chrono::seconds(20);
constexpr auto WARM_UP = std::chrono::seconds(1);
// Once the output is read again: time for the delayed commands and the warning to come.
constexpr auto CATCH_UP_LIMIT = std::chrono::seconds(30);
constexpr auto STOP_GRACE = std::chrono::seconds(5);
// What the service's warning about the records an output did not take says.
constexpr std::string_view DROPPED = " log records were dropped";

}  // namespace

// The options are kept by reference, so they must outlive this object.
StuckOutput::StuckOutput(const BenchOptions& options, Plan plan) : options_(options), plan_(plan) {}

// Matches a returning command by its last word: a text ending in " m12" is the measured command at
// index 12 of measuredSent_, and one ending in " f12" is a flood command.
void StuckOutput::arrived(std::string_view hostCommand, Clock::time_point when) {
  const auto space = hostCommand.rfind(' ');
  // Rejects a text without a space or with nothing after its last one. A lone letter gets past
  // this, but from_chars then finds no digits and fails.
  if (space == std::string_view::npos || space + 2 > hostCommand.size()) {
    return;
  }
  const char kind = hostCommand[space + 1];
  std::size_t sequence = 0;
  const char* first = hostCommand.data() + space + 2;
  const char* last = hostCommand.data() + hostCommand.size();
  if (std::from_chars(first, last, sequence).ec != std::errc()) {
    return;
  }
  // Flood commands are only counted. A measured one takes the time of its first return, so a
  // repeat cannot change its latency, and a number that was never sent is ignored.
  if (kind == 'f') {
    ++floodBack_;
  } else if (kind == 'm' && sequence < measuredSent_.size() && !measuredSent_[sequence].back) {
    measuredSent_[sequence].back = when;
  }
}

void StuckOutput::sendMeasured(int phase, Clock::time_point start, Clock::time_point end,
                               std::size_t next) {
  // Due times are reckoned from the start of the phase, not from the previous send, so one late
  // timer does not shift the rest. With a spacing of 1 ms, number 250 is due 250 ms after the
  // start, and a phase of 10 s schedules numbers 0 to 9,999.
  const auto due = start + plan_.spacing * static_cast<long>(next);
  if (due >= end) {
    return;
  }
  driver_.loop().at(due, [this, phase, start, end, next] {
    // The record is added before the command is sent, since its index is the number in the text.
    // The indexes run on through all phases. Taking the time here keeps a late timer of the
    // benchmark out of the latency.
    measuredSent_.push_back({phase, Clock::now(), std::nullopt});
    measured_->say(MEASURED, "$kick m" + std::to_string(measuredSent_.size() - 1));
    sendMeasured(phase, start, end, next + 1);
  });
}

void StuckOutput::flood(Clock::time_point end) {
  if (Clock::now() >= end) {
    return;
  }
  // One tick's commands go into a single buffer and out in one call.
  insim::Bytes packets;
  for (std::size_t i = 0; i < plan_.floodPerTick; ++i) {
    insim::appendPrefixedChat(packets, FLOODER, "$kick f" + std::to_string(floodSent_++));
  }
  flooder_->sendPackets(packets);
  // The next tick is set from now, unlike the fixed schedule of sendMeasured, so late ticks lower
  // the real rate below the nominal one that print() shows.
  driver_.loop().after(plan_.tick, [this, end] { flood(end); });
}

void StuckOutput::readOutput() {
  char buffer[64 * 1024];
  for (;;) {
    // Reads until the pipe is empty, which relies on the descriptor being non-blocking: an empty
    // pipe must fail with EAGAIN instead of waiting.
    const ssize_t got = ::read(service_->process().outputPipe(), buffer, sizeof buffer);
    if (got <= 0) {
      if (got == 0 || errno != EAGAIN) {
        watchOutput(false);  // the service has gone
      }
      return;
    }
    // A read can end in the middle of a line, so the unfinished tail stays here for the next one:
    // after "abc\nde" the "de" is kept.
    partialLine_.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (auto end = partialLine_.find('\n'); end != std::string::npos;
         end = partialLine_.find('\n', start)) {
      const std::string_view line(partialLine_.data() + start, end - start);
      // Moved on before the checks below, because their continue would otherwise find the same
      // newline again.
      start = end + 1;
      const auto found = line.find(DROPPED);
      if (found == std::string_view::npos || line.find(" WARN ") == std::string_view::npos) {
        continue;
      }
      // "... - 1234 log records were dropped: ..."
      const auto dash = line.rfind(" - ", found);
      // The number lies between the last " - " before the match and the match itself, whose text
      // begins with the space after the digits: " - 1234 log records were dropped" gives 1234.
      long long count = 0;
      if (dash != std::string_view::npos &&
          std::from_chars(line.data() + dash + 3, line.data() + found, count).ec == std::errc()) {
        // Several warnings add up: 1,000 and then 234 make 1,234. The value stays empty until the
        // first one, which run() waits for.
        dropped_ = dropped_.value_or(0) + count;
        if (!firstWarning_) {
          firstWarning_ = Clock::now();
        }
      }
    }
    // Erased once after the loop, because the lines are views into this string and start counts
    // from its beginning.
    partialLine_.erase(0, start);
  }
}

// An id of 0 means the pipe is not watched, so asking for the current state again does nothing.
// While it is unwatched nobody drains the pipe, and it can fill up.
void StuckOutput::watchOutput(bool reading) {
  if (!reading && outputWatch_ != 0) {
    driver_.loop().unwatch(std::exchange(outputWatch_, 0));
  } else if (reading && outputWatch_ == 0) {
    outputWatch_ = driver_.loop().watch(service_->process().outputPipe(), EPOLLIN,
                                        [this](std::uint32_t) { readOutput(); });
  }
}

void StuckOutput::runPhase(int phase, Clock::duration length) {
  const auto start = Clock::now();
  const auto end = start + length;
  // These two calls only start the timer chains, apart from the first flood batch, which goes out
  // at once. The wait below runs the loop that keeps them going.
  sendMeasured(phase, start, end, 0);
  flood(end);
  waitFor(driver_.loop(), service_->process(), length, [] { return false; });
}

// Read at the end, once every command has had its chance to come back.
StuckOutput::Phase StuckOutput::resultOf(int phase) const {
  Phase result;
  for (const auto& sent : measuredSent_) {
    if (sent.phase != phase) {
      continue;
    }
    // The commands sent are always the latencies plus the lost ones.
    ++result.sent;
    if (sent.back) {
      result.latencies.push_back(*sent.back - sent.at);
    } else {
      ++result.lost;
    }
  }
  return result;
}

StuckOutput::Figures StuckOutput::run() {
  Figures figures;
  SimHost::Options hostOptions;
  hostOptions.keepAliveInterval = std::chrono::seconds(30);
  hostOptions.firstKeepAlive = std::chrono::seconds(30);
  hostOptions.connections = {FLOODER};
  flooder_ = &driver_.addHost(hostOptions);
  hostOptions.connections = {MEASURED};
  measured_ = &driver_.addHost(hostOptions);
  // One observer serves both hosts, as the letter in the command tells the two kinds apart.
  const auto observe = [this](insim::Packet packet, Clock::time_point when) {
    if (insim::typeOf(packet) == insim::ISP_MST) {
      arrived(insim::hostCommandText(packet), when);
    }
  };
  flooder_->observe(observe);
  measured_->observe(observe);

  RelayProcess::ServiceFiles files;
  files.hostPorts = {flooder_->port(), measured_->port()};
  files.admins = "bencher;kick\nflooder;kick\n";
  files.logConfiguration = "";  // the default: INFO records to standard output
  files.outputToPipe = true;
  service_ = RelayProcess::startService(options_, files);
  // Reading starts before the wait for the sessions, so that start-up output does not pile up in
  // the pipe.
  watchOutput(true);

  const auto ready = waitFor(driver_.loop(), service_->process(), SESSION_LIMIT,
                             [this] { return driver_.everyAnsweringHostInSession(); });
  if (ready != WaitOutcome::Reached) {
    figures.failure = unreached(ready, SESSION_LIMIT, driver_.describeSessions());
  } else {
    runPhase(0, WARM_UP);
    runPhase(1, plan_.phase);
    watchOutput(false);
    runPhase(2, plan_.phase);
    const auto resumed = Clock::now();
    watchOutput(true);
    // Running into the limit is not a failure: what is still missing is reported as lost, or as no
    // warning.
    const auto outcome = waitFor(driver_.loop(), service_->process(), CATCH_UP_LIMIT, [&] {
      return floodBack_ == floodSent_ &&
             std::all_of(measuredSent_.begin(), measuredSent_.end(),
                         [](const Sent& sent) { return sent.back.has_value(); }) &&
             dropped_.has_value();
    });
    if (outcome == WaitOutcome::RelayEnded) {
      figures.failure = "the service ended while the output was read again";
    }
    figures.read = resultOf(1);
    figures.stuck = resultOf(2);
    figures.floodSent = floodSent_;
    figures.floodLost = floodSent_ - floodBack_;
    figures.droppedRecords = dropped_;
    if (firstWarning_) {
      figures.warningAfter = *firstWarning_ - resumed;
    }
  }
  // Also reached when the sessions never came up, so the service is stopped either way.
  figures.ending = stopServing(driver_.loop(), service_->process(), STOP_GRACE);
  return figures;
}

void StuckOutput::print(const Plan& plan, const Figures& figures) {
  const auto phaseSeconds = std::chrono::duration_cast<std::chrono::seconds>(plan.phase).count();
  // With the default plan, 50 commands every 0.01 s make 5,000 a second.
  const auto perSecond =
      static_cast<double>(plan.floodPerTick) / std::chrono::duration<double>(plan.tick).count();
  std::cout << "stuck output: the service with its default logging, its standard output a pipe; "
               "two simulated hosts\n"
            << "  one floods: " << static_cast<long>(perSecond)
            << " commands/s (2 records each); the other's commands: 1,000/s, their latency "
               "measured\n"
            << "  " << phaseSeconds << " s with the output read, then " << phaseSeconds
            << " s with it not read, then read again (the issue's 60 s unread shows the same "
               "ratio: a service that does not block keeps its latency however long)\n";
  if (!figures.failure.empty()) {
    std::cout << "  measured only in part: " << figures.failure << "\n";
  }
  const auto quantile = [](const Phase& phase, double q) -> std::string {
    if (phase.latencies.empty()) {
      return "-";
    }
    const auto value = percentile(phase.latencies, q);
    return value < std::chrono::milliseconds(10) ? Units::micros(value) : Units::millis(value);
  };
  const auto p99 = [](const Phase& phase) -> std::optional<double> {
    if (phase.latencies.empty()) {
      return std::nullopt;
    }
    // A bare count is enough, because the unit cancels out in the ratio.
    return static_cast<double>(percentile(phase.latencies, 0.99).count());
  };
  Table table({"", "output read", "output not read", "not read/read", "target"});
  table.row({"other host's relay latency p50", quantile(figures.read, 0.5),
             quantile(figures.stuck, 0.5), "", ""});
  table.row({"other host's relay latency p99", quantile(figures.read, 0.99),
             quantile(figures.stuck, 0.99), Units::ratio(p99(figures.stuck), p99(figures.read)),
             "≤ 2×"});
  table.row({"other host's relay latency max", quantile(figures.read, 1.0),
             quantile(figures.stuck, 1.0), "", ""});
  table.row({"other host's relays sent", std::to_string(figures.read.sent),
             std::to_string(figures.stuck.sent), "", ""});
  table.row({"other host's relays that never came back", std::to_string(figures.read.lost),
             std::to_string(figures.stuck.lost), "", "0"});
  table.print(std::cout);
  std::cout << "  flooding host: " << figures.floodSent << " commands, " << figures.floodLost
            << " never came back\n";
  // The first warning's time is set together with the count, so the zero below is only a fallback.
  if (figures.droppedRecords) {
    std::cout << "  records the service dropped, by its warning: " << *figures.droppedRecords
              << " (first warning "
              << Units::millis(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     figures.warningAfter.value_or(Clock::duration::zero())))
              << " after the output was read again)\n";
  } else {
    std::cout << "  no warning about dropped records came out\n";
  }
  std::cout << "  service: " << figures.ending << "\n";
}
