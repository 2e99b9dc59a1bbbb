// Rewrite benchmark: what the operator's files cost the other hosts. One host's admin toggles a
// right in an admins.txt of many admins (each toggle rewrites the file, flushed to the disk)
// while another host's user runs a steady stream of relayed commands; then a log of 50 MB is
// pasted into hosts.txt and adminRights.cfg by mistake, and mended a few seconds later.
// Figures: that stream's latency without toggles, while they go on and while the big files
// are there; the time from a toggle's click until the window is drawn anew (the user's
// feedback); the service's memory before the big files, with them and after they are mended.
//
//   bench-rewrite --service PATH [--log-config FILE] [--admins N] [--toggles N]

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "DescriptorLimit.h"
#include "Driver.h"
#include "Percentile.h"
#include "ProcessStats.h"
#include "RelayProcess.h"
#include "Table.h"
#include "Units.h"
#include "Waiting.h"

namespace {

using Clock = EventLoop::Clock;
using std::chrono::nanoseconds;

const insim::Connection ADMIN{1, "hostadmin", "^3Admin", true};
const insim::Connection SENDER{1, "bencher", "^7Bencher", false};
// The rights panel lists the admins by name: bencher's row, then hostadmin's, whose kick cell
// is the sixth generated id (title, then Del, name and cell of each row).
constexpr std::uint8_t MAIN_MENU_ADMIN_RIGHTS = 3;
constexpr std::uint8_t HOSTADMINS_KICK_CELL = 46;
constexpr auto SPACING = std::chrono::milliseconds(2);
constexpr auto BASELINE = std::chrono::seconds(3);
constexpr auto TOGGLE_EVERY = std::chrono::milliseconds(250);
constexpr auto LIMIT = std::chrono::seconds(60);
constexpr auto STOP_GRACE = std::chrono::seconds(5);
constexpr auto BIG_FILES_FOR = std::chrono::seconds(4);
constexpr std::size_t BIG_FILE_BYTES = 50 * 1024 * 1024;

struct Figures {
  std::vector<nanoseconds> quiet;     // latencies with no toggle
  std::vector<nanoseconds> toggled;   // latencies while toggles go on
  std::vector<nanoseconds> bigFiles;  // latencies while hosts.txt and adminRights.cfg are huge
  std::optional<long> memoryBefore;   // kB resident, before the big files
  std::optional<long> memoryWith;     // ... at the end of their time
  std::optional<long> memoryAfter;    // ... once they are mended
  std::vector<nanoseconds> feedback;  // click to the window's clear
  std::size_t lost = 0;
  std::string failure;
  std::string ending;
  std::string lastLines;
};

class Rewrites {
 public:
  Rewrites(Driver& driver, SimHost& window, SimHost& relay, std::size_t toggles)
      : driver_(driver), window_(window), relay_(relay), toggles_(toggles) {
    relay_.observe([this](insim::Packet packet, Clock::time_point arrived) {
      if (insim::typeOf(packet) == insim::ISP_MST) {
        arrived_(packet, arrived);
      }
    });
    window_.observe([this](insim::Packet packet, Clock::time_point arrived) {
      if (insim::typeOf(packet) == insim::ISP_BFN && insim::isClearAll(packet) &&
          insim::buttonFunctionConnection(packet) == ADMIN.ucid) {
        ++clears_;
        if (clickedAt_) {
          figures_.feedback.push_back(arrived - *clickedAt_);
          clickedAt_.reset();
        }
      }
    });
  }

  Figures measure(RelayProcess& service) {
    if (waitFor(driver_.loop(), service.process(), LIMIT, [&] {
          return window_.inSession() && relay_.inSession();
        }) != WaitOutcome::Reached) {
      figures_.failure = "the hosts did not come into session";
      return figures_;
    }
    openPanel(service);
    if (!figures_.failure.empty()) {
      return figures_;
    }
    const auto toggling = TOGGLE_EVERY * static_cast<long>(toggles_ + 2);
    const std::size_t count =
        static_cast<std::size_t>((BASELINE + toggling + BIG_FILES_FOR * 2) / SPACING);
    sentAt_.assign(count, {});
    arrivedAt_.assign(count, {});
    togglingFrom_ = static_cast<std::size_t>(BASELINE / SPACING);
    bigFrom_ = static_cast<std::size_t>((BASELINE + toggling) / SPACING);
    bigUntil_ = static_cast<std::size_t>((BASELINE + toggling + BIG_FILES_FOR) / SPACING);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      driver_.loop().at(start + SPACING * static_cast<long>(i), [this, i] { sendCommand(i); });
    }
    for (std::size_t k = 0; k < toggles_; ++k) {
      driver_.loop().at(start + BASELINE + TOGGLE_EVERY * static_cast<long>(k), [this] {
        insim::Bytes click;
        insim::appendButtonClick(click, ADMIN.ucid, HOSTADMINS_KICK_CELL);
        clickedAt_ = Clock::now();
        window_.sendPackets(click);
      });
    }
    // The files are written by a thread of their own: the driver's loop keeps its pace.
    std::thread writer;
    driver_.loop().at(start + BASELINE + toggling, [&] {
      figures_.memoryBefore = ProcessStats::statusValue(service.pid(), "VmRSS");
      writer = std::thread([directory = service.directory()] { pasteLog(directory); });
    });
    driver_.loop().at(start + BASELINE + toggling + BIG_FILES_FOR, [&] {
      figures_.memoryWith = ProcessStats::statusValue(service.pid(), "VmRSS");
      writer.join();
      writer = std::thread([directory = service.directory()] { mend(directory); });
    });
    waitFor(driver_.loop(), service.process(), SPACING * static_cast<long>(count) + LIMIT,
            [&] { return received_ == count; });
    if (writer.joinable()) {
      writer.join();
    }
    figures_.memoryAfter = ProcessStats::statusValue(service.pid(), "VmRSS");
    for (std::size_t i = 0; i < count; ++i) {
      if (arrivedAt_[i] == Clock::time_point{}) {
        ++figures_.lost;
      } else if (i < togglingFrom_ || i >= bigUntil_) {
        figures_.quiet.push_back(arrivedAt_[i] - sentAt_[i]);
      } else {
        (i < bigFrom_ ? figures_.toggled : figures_.bigFiles).push_back(arrivedAt_[i] - sentAt_[i]);
      }
    }
    return figures_;
  }

  // A log pasted into two of the service's files by mistake, saved as an editor saves.
  static void pasteLog(const std::filesystem::path& directory) {
    std::string log;
    const std::string line =
        "2026-12-17 12:00:00,000 INFO  it.corvane.LFS.Pitwarden.Host[127.0.0.1:29999] - bencher "
        "is trying to execute $kick 1\n";
    log.reserve(BIG_FILE_BYTES + line.size());
    while (log.size() < BIG_FILE_BYTES) {
      log += line;
    }
    for (const char* name : {"hosts.txt", "adminRights.cfg"}) {
      std::filesystem::copy_file(directory / name, directory / (std::string(name) + ".good"),
                                 std::filesystem::copy_options::overwrite_existing);
      std::ofstream(directory / name, std::ios::binary | std::ios::trunc) << log;
    }
  }

  static void mend(const std::filesystem::path& directory) {
    for (const char* name : {"hosts.txt", "adminRights.cfg"}) {
      std::filesystem::rename(directory / (std::string(name) + ".good"), directory / name);
    }
  }

 private:
  void openPanel(RelayProcess& service) {
    insim::Bytes chat;
    insim::appendPrefixedChat(chat, ADMIN, "$adminGUI");
    window_.sendPackets(chat);
    if (waitFor(driver_.loop(), service.process(), LIMIT, [&] { return clears_ >= 1; }) !=
        WaitOutcome::Reached) {
      figures_.failure = "the admin window did not open";
      return;
    }
    insim::Bytes click;
    insim::appendButtonClick(click, ADMIN.ucid, MAIN_MENU_ADMIN_RIGHTS);
    window_.sendPackets(click);
    if (waitFor(driver_.loop(), service.process(), LIMIT, [&] { return clears_ >= 2; }) !=
        WaitOutcome::Reached) {
      figures_.failure = "the rights panel did not open";
    }
    driver_.loop().runFor(std::chrono::milliseconds(200));
  }

  void sendCommand(std::size_t sequence) {
    sentAt_[sequence] = Clock::now();
    relay_.say(SENDER, "$kick " + std::to_string(sequence));
  }

  void arrived_(insim::Packet packet, Clock::time_point arrived) {
    const auto sequence = insim::commandSequence(packet);
    if (!sequence || *sequence >= arrivedAt_.size() ||
        arrivedAt_[*sequence] != Clock::time_point{}) {
      return;
    }
    arrivedAt_[*sequence] = arrived;
    ++received_;
  }

  Driver& driver_;
  SimHost& window_;
  SimHost& relay_;
  const std::size_t toggles_;
  Figures figures_;
  std::vector<Clock::time_point> sentAt_;
  std::vector<Clock::time_point> arrivedAt_;
  std::size_t received_ = 0;
  std::size_t togglingFrom_ = 0;
  std::size_t bigFrom_ = 0;
  std::size_t bigUntil_ = 0;
  int clears_ = 0;
  std::optional<Clock::time_point> clickedAt_;
};

Figures measure(const BenchOptions& options, std::size_t admins, std::size_t toggles) {
  Driver driver;
  SimHost::Options windowHost;
  windowHost.connections = {ADMIN};
  SimHost::Options relayHost;
  relayHost.connections = {SENDER};
  SimHost& window = driver.addHost(windowHost);
  SimHost& relay = driver.addHost(relayHost);
  RelayProcess::ServiceFiles files;
  files.hostPorts = {window.port(), relay.port()};
  files.admins = "bencher;kick\nhostadmin\n";
  for (std::size_t i = 0; i < admins; ++i) {
    files.admins += "user" + std::to_string(100000 + i) + ";kick\n";
  }
  auto service = RelayProcess::startService(options, files);
  Rewrites rewrites(driver, window, relay, toggles);
  Figures figures = rewrites.measure(*service);
  figures.ending = stopServing(driver.loop(), service->process(), STOP_GRACE);
  if (!figures.failure.empty()) {
    figures.lastLines = service->process().lastLines(10);
  }
  return figures;
}

std::string at(const std::vector<nanoseconds>& samples, double q) {
  return samples.empty() ? "-" : Units::millis(percentile(samples, q));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const BenchOptions options(argc, argv, {"service", "log-config", "admins", "toggles"});
    const auto admins = static_cast<std::size_t>(options.number("admins", 20000));
    const auto toggles = static_cast<std::size_t>(options.number("toggles", 20));
    std::cout << "rewrite: one host's admin toggles a right in the window, admins.txt holding "
              << admins + 2 << " admins, " << toggles << " times every " << TOGGLE_EVERY.count()
              << " ms, while another host's user runs a command every " << SPACING.count()
              << " ms\n"
              << "  service: " << options.program("service").string() << "\n"
              << "  " << options.describeLogging() << "\n"
              << "  " << raiseDescriptorLimit() << "\n"
              << std::flush;
    const Figures figures = measure(options, admins, toggles);
    Table table({"", "p50", "p99", "max", "target"});
    table.row({"other host's command, no rewrite", at(figures.quiet, 0.5), at(figures.quiet, 0.99),
               at(figures.quiet, 1.0), ""});
    table.row({"other host's command, during rewrites", at(figures.toggled, 0.5),
               at(figures.toggled, 0.99), at(figures.toggled, 1.0),
               "max within a few ms of the quiet one"});
    table.row({"other host's command, with 50 MB hosts.txt and adminRights.cfg",
               at(figures.bigFiles, 0.5), at(figures.bigFiles, 0.99), at(figures.bigFiles, 1.0),
               "p99 under 10 ms"});
    table.row({"toggle's click to the window drawn anew", at(figures.feedback, 0.5),
               at(figures.feedback, 0.99), at(figures.feedback, 1.0), ""});
    table.print(std::cout);
    const auto memory = [](const std::optional<long>& kB) {
      return kB ? std::to_string(*kB / 1024) + " MB" : std::string("-");
    };
    std::cout << "  service's memory (RSS): before the big files " << memory(figures.memoryBefore)
              << ", with them " << memory(figures.memoryWith) << ", once mended "
              << memory(figures.memoryAfter) << "\n";
    std::cout << "  commands that never came back: " << figures.lost << "\n"
              << "  service: " << figures.ending << "\n";
    if (!figures.failure.empty()) {
      std::cout << "  measured only in part: " << figures.failure << "\n" << figures.lastLines;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench-rewrite: " << e.what() << '\n';
    return 1;
  }
}
