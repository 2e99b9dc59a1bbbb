#include "RelayProcess.h"

namespace {

constexpr const char* HOST_PASSWORD = "bench-pass";

ChildProcess::Spec specIn(const TempDirectory& directory, const std::filesystem::path& program) {
  ChildProcess::Spec spec;
  spec.program = program;
  spec.workingDirectory = directory.path();
  spec.output = directory.path() / "stdout.log";
  spec.errors = directory.path() / "stderr.log";
  return spec;
}

}  // namespace

RelayProcess::RelayProcess(std::unique_ptr<TempDirectory> directory, ChildProcess::Spec spec)
    : directory_(std::move(directory)), process_(std::make_unique<ChildProcess>(std::move(spec))) {}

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
  directory->write("adminRights.cfg", files.config);
  if (files.logConfiguration) {
    if (!files.logConfiguration->empty()) {
      directory->write("log4cplus.properties", *files.logConfiguration);
    }
  } else if (const auto config = options.logConfig()) {
    std::filesystem::copy_file(*config, directory->path() / "log4cplus.properties");
  }

  auto spec = specIn(*directory, options.program("service"));
  spec.outputToPipe = files.outputToPipe;
  // Only what the scenario chooses reaches the service, not the caller's own settings.
  spec.environment = {{"PITWARDEN_LOG_CONFIG", ""}, {"PITWARDEN_SUPERVISION_INTERVAL_MS", ""}};
  for (const auto& [name, value] : files.environment) {
    spec.environment[name] = value;
  }
  return std::unique_ptr<RelayProcess>(new RelayProcess(std::move(directory), std::move(spec)));
}

std::unique_ptr<RelayProcess> RelayProcess::startMinimalRelay(
    const std::filesystem::path& program, const std::string& word, const std::string& translation,
    const std::vector<std::uint16_t>& ports) {
  auto directory = std::make_unique<TempDirectory>("pitwarden-bench-minimal");
  auto spec = specIn(*directory, program);
  spec.arguments = {"$", word, translation};
  for (const auto port : ports) {
    spec.arguments.push_back("127.0.0.1:" + std::to_string(port));
  }
  return std::unique_ptr<RelayProcess>(new RelayProcess(std::move(directory), std::move(spec)));
}
