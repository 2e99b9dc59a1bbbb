/*
 * Plays numbered chat commands through a simulated host and times the host commands that answer
 * them. measure waits for the session, runs the steady load and then the burst, and returns what
 * it has as soon as a phase fails. The observer set in the constructor fills arrivedAt_ and the
 * two counters while waitFor runs the driver's loop, and those counters are what the waits test.
 * They are not reset, so one object serves one call of measure.
 */
#include "RelayLoad.h"

#include "Waiting.h"

namespace {

constexpr auto SESSION_LIMIT = std::chrono::seconds(20);
// Time left for the last steady commands to come back once all are sent.
constexpr auto STEADY_DRAIN_LIMIT = std::chrono::seconds(5);
constexpr auto BURST_LIMIT = std::chrono::seconds(120);
// The relay's CPU time after the burst is read once it has stopped growing: records still on
// their way to the log are the burst's work too.
constexpr auto SETTLE_STEP = std::chrono::milliseconds(100);
// Less than 2 ms in a 100 ms step is under 2 % of one core, taken as idle.
constexpr auto SETTLED_BELOW = std::chrono::milliseconds(2);
constexpr auto SETTLE_LIMIT = std::chrono::seconds(10);

}  // namespace

RelayLoad::RelayLoad(Driver& driver, SimHost& host, insim::Connection sender, Plan plan)
    : driver_(driver), host_(host), sender_(std::move(sender)), plan_(plan) {
  // One numbering spans all phases: with the default plan 0 to 999 warm up, 1,000 to 15,999 are
  // measured, and 16,000 to 115,999 are the burst.
  const std::size_t total = plan_.warmUp + plan_.steady + plan_.burst;
  sentAt_.resize(total);
  arrivedAt_.resize(total);
  host_.observe([this](insim::Packet packet, Clock::time_point arrived) {
    if (insim::typeOf(packet) == insim::ISP_MST) {
      hostCommandArrived(packet, arrived);
    }
  });
}

std::string RelayLoad::chatLine(std::size_t sequence) const {
  return "$kick " + std::to_string(sequence);
}

void RelayLoad::hostCommandArrived(insim::Packet packet, Clock::time_point arrived) {
  const auto sequence = insim::commandSequence(packet);
  // Only the first arrival of a number counts; a repeat would push a counter past its target, and
  // the waits test for equality.
  if (!sequence || *sequence >= arrivedAt_.size() || arrivedAt_[*sequence] != Clock::time_point{}) {
    return;
  }
  arrivedAt_[*sequence] = arrived;
  lastArrival_ = arrived;
  if (sequence < plan_.warmUp + plan_.steady) {
    ++steadyArrived_;
  } else {
    ++burstArrived_;
  }
}

RelayLoad::Figures RelayLoad::measure(RelayProcess& relay, bool asksForConnections) {
  Figures figures;
  const auto ready = waitFor(driver_.loop(), relay.process(), SESSION_LIMIT, [&] {
    return asksForConnections ? host_.inSession() : host_.handshakeDone();
  });
  if (ready != WaitOutcome::Reached) {
    figures.failure = unreached(ready, SESSION_LIMIT, "no session with the host");
    return figures;
  }
  if (steadyLoad(relay, figures) && (plan_.burst == 0 || burst(relay, figures))) {
    figures.peakRssKb = ProcessStats::statusValue(relay.pid(), "VmHWM");
  }
  return figures;
}

void RelayLoad::sendSteady(std::size_t sequence, Clock::time_point start) {
  sentAt_[sequence] = Clock::now();
  host_.say(sender_, chatLine(sequence));
  const std::size_t next = sequence + 1;
  if (next < plan_.warmUp + plan_.steady) {
    // Due times count from start, not from the previous send, so a late send does not shift the
    // rest: number 2,500 is due 2.5 s in.
    driver_.loop().at(start + plan_.spacing * static_cast<long>(next),
                      [this, next, start] { sendSteady(next, start); });
  }
}

bool RelayLoad::steadyLoad(RelayProcess& relay, Figures& figures) {
  const std::size_t count = plan_.warmUp + plan_.steady;
  const auto start = Clock::now();
  driver_.loop().at(start, [this, start] { sendSteady(0, start); });
  const auto outcome = waitFor(driver_.loop(), relay.process(),
                               plan_.spacing * static_cast<long>(count) + STEADY_DRAIN_LIMIT,
                               [&] { return steadyArrived_ == count; });
  // A timeout is no failure here: what is missing becomes steadyLost, warm-up commands included,
  // and the burst still runs.
  if (outcome == WaitOutcome::RelayEnded) {
    figures.failure = "the relay process ended during the steady load";
    return false;
  }
  for (std::size_t i = plan_.warmUp; i < count; ++i) {
    if (arrivedAt_[i] != Clock::time_point{}) {
      figures.latencies.push_back(arrivedAt_[i] - sentAt_[i]);
    }
  }
  figures.steadyLost = count - steadyArrived_;
  return true;
}

bool RelayLoad::burst(RelayProcess& relay, Figures& figures) {
  const std::size_t first = plan_.warmUp + plan_.steady;
  // Built before the clocks are read, so that formatting the lines costs neither burst time nor
  // driver CPU.
  insim::Bytes packets;
  for (std::size_t i = first; i < first + plan_.burst; ++i) {
    insim::appendPrefixedChat(packets, sender_, chatLine(i));
  }
  const auto cpuBefore = ProcessStats::cpuTime(relay.pid());
  const auto ownBefore = ProcessStats::ownCpuTime();
  const auto start = Clock::now();
  host_.sendPackets(packets);
  const auto outcome = waitFor(driver_.loop(), relay.process(), BURST_LIMIT,
                               [&] { return burstArrived_ == plan_.burst; });
  const auto ownAfter = ProcessStats::ownCpuTime();
  auto cpuAfter = ProcessStats::cpuTime(relay.pid());
  // With steps adding 40, 12 and 0.5 ms of CPU, the loop ends after the third and keeps that
  // reading; a failed reading ends it too.
  for (auto waited = std::chrono::milliseconds(0); cpuAfter && waited < SETTLE_LIMIT;
       waited += SETTLE_STEP) {
    driver_.loop().runFor(SETTLE_STEP);
    const auto later = ProcessStats::cpuTime(relay.pid());
    const bool settled = later && later->threads - cpuAfter->threads < SETTLED_BELOW;
    cpuAfter = later;
    if (settled) {
      break;
    }
  }
  figures.burstArrived = burstArrived_;
  if (outcome != WaitOutcome::Reached) {
    figures.failure = unreached(outcome, BURST_LIMIT,
                                std::to_string(burstArrived_) + " of " +
                                    std::to_string(plan_.burst) + " burst commands came back");
    return false;
  }
  // The time ends at the last arrival, before the settling: 100,000 commands in 2.5 s give 40,000
  // per second.
  const std::chrono::duration<double> elapsed = lastArrival_ - start;
  figures.burstRate = static_cast<double>(plan_.burst) / elapsed.count();
  figures.driverShare =
      std::chrono::duration<double>(ownAfter - ownBefore).count() / elapsed.count();
  if (cpuBefore && cpuAfter) {
    figures.burstCpu = ProcessStats::CpuTime{cpuAfter->threads - cpuBefore->threads,
                                             cpuAfter->ticks - cpuBefore->ticks};
  }
  return true;
}
