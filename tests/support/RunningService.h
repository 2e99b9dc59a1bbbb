#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "CallOn.h"
#include "Service.h"
#include "TempDir.h"

// The admin service as its main runs it, in the test's own process: its four files in a
// folder of the test's own, its loop on a thread of its own, and no signal handling. The test
// reaches the service and its hosts through on(), on the loop.
class RunningService {
 public:
  struct Files {
    std::string hosts;
    std::string commands;
    std::string admins;
    std::string config;
  };

  // Writes the files, starts the service (throwing what its start-up throws) and runs its
  // loop. The settings' folder is the test's own.
  explicit RunningService(const Files& files, ServiceSettings settings = {});
  // Stops the service cleanly while it still runs.
  ~RunningService();

  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  // Stops the service cleanly and waits for its loop to end. Idempotent.
  void stop();

  // Runs `work` on the loop, where the service and every host live, and returns its result.
  template <class Work>
  auto on(Work work) -> decltype(work()) {
    return callOn(service_->context().get_executor(), std::move(work));
  }
  // The host of the n-th line of hosts.txt (from 0), or the one added in its place.
  Host& host(std::size_t index = 0) const { return *service_->getHosts().at(index); }
  // One more host, as a line added to hosts.txt would bring.
  Host& add(const HostLine& line);

  Service& service() { return *service_; }

  TempDir dir;

 private:
  std::unique_ptr<Service> service_;
  std::thread thread_;
};
