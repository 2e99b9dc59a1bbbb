/*
 * Writes the service's files into a temporary folder, starts the service on them and runs it on a
 * second thread until stop() ends and joins it.
 */
#include "RunningService.h"
#include "HostsFile.h"
#include "ServiceConfig.h"

namespace {

ServiceSettings inFolder(ServiceSettings settings, const TempDir& dir) {
  settings.directory = dir.path();
  settings.stopOnSignals = false;
  return settings;
}

}  // namespace

RunningService::RunningService(const Files& files, ServiceSettings settings) {
  dir.write(HostsFile::NAME, files.hosts);
  dir.write(RightsStore::COMMANDS_FILE, files.commands);
  dir.write(RightsStore::ADMINS_FILE, files.admins);
  dir.write(ServiceConfig::FILE, files.config);
  service_ = std::make_unique<Service>(inFolder(std::move(settings), dir));
  // Runs on the calling thread, so an exception leaves the constructor before the loop's thread
  // exists.
  service_->start();
  thread_ = std::thread([this] { service_->run(); });
}

RunningService::~RunningService() {
  stop();
}

void RunningService::stop() {
  if (thread_.joinable()) {
    service_->stop();
    thread_.join();
  }
}

Host& RunningService::add(const HostLine& line) {
  return on([&]() -> Host& { return service_->addHost(line); });
}
