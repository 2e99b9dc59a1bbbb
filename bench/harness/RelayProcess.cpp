/*
 * Fills a fresh temporary directory, builds the launch description and starts a relay there. Both
 * start functions take the same path: directory, files or arguments, launchIn(), then the private
 * constructor, which starts the child. The files have to be complete before that last step, since
 * the child may read them at once. Ownership of the directory goes to the RelayProcess, whose
 * members are destroyed in reverse order, so the process is killed before its directory is
 * removed.
 */
#include "RelayProcess.h"

namespace {

constexpr const char* HOST_PASSWORD = "bench-pass";

ChildProcess::Launch launchIn(const TempDirectory& directory,
                              const std::filesystem::path& program) {
  ChildProcess::Launch launch;
  launch.program = program;
  launch.workingDirectory = directory.path();
  launch.output = directory.path() / "stdout.log";
  launch.errors = directory.path() / "stderr.log";
  return launch;
}

}  // namespace

RelayProcess::RelayProcess(std::unique_ptr<TempDirectory> directory, ChildProcess::Launch launch)
    : directory_(std::move(directory)),
      process_(std::make_unique<ChildProcess>(std::move(launch))) {}

std::unique_ptr<RelayProcess> RelayProcess::startService(const BenchOptions& options,
                                                         const ServiceFiles& files) {
  auto directory = std::make_unique<TempDirectory>("pitwarden-bench-service");
  std::string hosts;
  for (const auto port : files.hostPorts) {
    hosts += "127.0.0.1;" + std::to_string(port) + ";" + HOST_PASSWORD + "\n";
  }
  directory->write("hosts.txt", hosts);
  directory->write("commands.txt", files.commands);
  directory->write("admins.txt", files.admins);
  if (!files.groups.empty()) {
    directory->write("groups.txt", files.groups);
  }
  directory->write("adminRights.cfg", files.config);
  if (files.httpToken) {
    directory->write("http.token", *files.httpToken);
    // replace sets exactly these two bits, whatever the umask left, which gives mode 0600.
    std::filesystem::permissions(
        directory->path() / "http.token",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
  }
  if (files.logConfiguration) {
    if (!files.logConfiguration->empty()) {
      directory->write("log4cplus.properties", *files.logConfiguration);
    }
  } else if (const auto config = options.logConfig()) {
    std::filesystem::copy_file(*config, directory->path() / "log4cplus.properties");
  }

  auto launch = launchIn(*directory, options.program("service"));
  launch.outputToPipe = files.outputToPipe;
  // Only what the scenario chooses reaches the service, not the caller's own settings.
  launch.environment = {{"PITWARDEN_LOG_CONFIG", ""}, {"PITWARDEN_SUPERVISION_INTERVAL_MS", ""}};
  // Applied after the two removals, so a scenario that names one of these variables overrides its
  // removal.
  for (const auto& [name, value] : files.environment) {
    launch.environment[name] = value;
  }
  return std::unique_ptr<RelayProcess>(new RelayProcess(std::move(directory), std::move(launch)));
}

std::unique_ptr<RelayProcess> RelayProcess::startMinimalRelay(
    const std::filesystem::path& program, const std::string& word, const std::string& translation,
    const std::vector<std::uint16_t>& ports) {
  auto directory = std::make_unique<TempDirectory>("pitwarden-bench-minimal");
  auto launch = launchIn(*directory, program);
  // The minimal relay needs a one-character prefix, a word, a translation and at least one host;
  // with no ports it prints its usage and exits with status 2.
  launch.arguments = {"$", word, translation};
  for (const auto port : ports) {
    launch.arguments.push_back("127.0.0.1:" + std::to_string(port));
  }
  return std::unique_ptr<RelayProcess>(new RelayProcess(std::move(directory), std::move(launch)));
}
