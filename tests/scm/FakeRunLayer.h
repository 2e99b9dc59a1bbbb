#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScmRunLayer.h"

// The service control manager as a test plays it: the dispatcher calls the service's main at
// once, on the calling thread, with `name`, and reports the status it returns as the last;
// the test (or the service's run) sends controls through the handler registered. Records every
// status reported and event log line.
class FakeRunLayer : public ScmRunLayer {
 public:
  // What the layer answers.
  std::uint32_t dispatcherError = 0;
  std::uint32_t handlerError = 0;
  std::uint32_t folderError = 0;
  std::string name = "Pitwarden";

  std::uint32_t runDispatcher(ServiceMain serviceMain) override;
  std::uint32_t registerHandler(const std::string& name, Handler handler) override;
  std::uint32_t setStatus(const scm::Status& status) override;
  void reportError(const std::string& name, const std::string& text) override;
  std::uint32_t enterFolder(const std::filesystem::path& folder) override;
  void detachStandardStreams() override { detached = true; }
  std::string errorText(std::uint32_t code) override { return "error " + std::to_string(code); }

  // A control as the manager sends it, to the handler registered.
  std::uint32_t send(scm::Control control) const { return handler(control); }
  std::vector<scm::Status> statuses() const;

  std::string registered;
  Handler handler;
  bool detached = false;
  std::optional<std::filesystem::path> folder;
  std::vector<std::pair<std::string, std::string>> events;  // source, line

 private:
  mutable std::mutex mutex_;
  std::vector<scm::Status> statuses_;
};
