#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "ChildProcess.h"
#include "TempDirectory.h"

// A relay under test, the real service or the minimal relay, running in a temporary
// working directory of its own with its output in files there.
class RelayProcess {
 public:
  // What the service's working directory holds besides the host list.
  struct ServiceFiles {
    std::vector<std::uint16_t> hostPorts;  // every host on 127.0.0.1, in this order
    std::string commands = "kick;/kick\n";
    std::string admins = "bencher;kick\n";
    std::string groups;  // groups.txt; empty: none
    std::string config = "prefix = $\n";
    // Extra environment for the service (the supervision period, ...).
    std::map<std::string, std::string> environment;
    // The service's log4cplus.properties: when unset, the file given with --log-config, if
    // any; an empty text means none (the service's default logging).
    std::optional<std::string> logConfiguration;
    // The status page's token, written as http.token readable by its owner alone; unset: none
    // (a service with `http` in its config then makes one).
    std::optional<std::string> httpToken;
    // Its standard output in a pipe the scenario reads (ChildProcess::outputPipe()).
    bool outputToPipe = false;
  };

  // Writes adminRights.cfg, commands.txt, admins.txt, hosts.txt, the token when given and the
  // chosen logging configuration, then starts the service there.
  static std::unique_ptr<RelayProcess> startService(const BenchOptions& options,
                                                    const ServiceFiles& files);
  // The minimal relay for one command word, connected to the hosts given.
  static std::unique_ptr<RelayProcess> startMinimalRelay(const std::filesystem::path& program,
                                                         const std::string& word,
                                                         const std::string& translation,
                                                         const std::vector<std::uint16_t>& ports);

  ChildProcess& process() { return *process_; }
  const std::filesystem::path& directory() const { return directory_->path(); }
  pid_t pid() const { return process_->pid(); }

 private:
  RelayProcess(std::unique_ptr<TempDirectory> directory, ChildProcess::Launch launch);

  std::unique_ptr<TempDirectory> directory_;
  std::unique_ptr<ChildProcess> process_;
};
