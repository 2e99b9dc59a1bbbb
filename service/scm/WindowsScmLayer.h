/*
 * Declares one object that serves two interfaces: ScmRunLayer for the process running as a
 * service, and ScmSetupLayer for installing and managing one. Running has an order: runDispatcher
 * first, then registerHandler from within the service's main, then setStatus. The remaining calls
 * do not use the state kept in registration_.
 */
#pragma once

#include <memory>

#include "ScmRunLayer.h"
#include "ScmSetupLayer.h"

// The service control manager, the event log, access lists and the registry through Windows'
// own calls. One per process (the dispatcher calls the service's main through a global).
class WindowsScmLayer : public ScmRunLayer, public ScmSetupLayer {
 public:
  WindowsScmLayer();
  ~WindowsScmLayer() override;

  // Windows holds addresses inside the Registration, so it must stay with a single owner.
  WindowsScmLayer(const WindowsScmLayer&) = delete;
  WindowsScmLayer& operator=(const WindowsScmLayer&) = delete;

  // Returns only after the service has ended, or at once with an error if the manager did not
  // start the process.
  std::uint32_t runDispatcher(ServiceMain serviceMain) override;
  std::uint32_t registerHandler(const std::string& name, Handler handler) override;
  std::uint32_t setStatus(const scm::Status& status) override;
  void reportError(const std::string& name, const std::string& text) override;
  std::uint32_t enterFolder(const std::filesystem::path& folder) override;
  void detachStandardStreams() override;

  std::uint32_t connect() override;
  std::uint32_t createService(const ServiceDefinition& service) override;
  std::uint32_t setDescription(const std::string& name, const std::string& text) override;
  std::uint32_t setRestartOnFailure(const std::string& name, std::chrono::seconds delay,
                                    std::chrono::seconds resetAfter) override;
  std::uint32_t deleteService(const std::string& name) override;
  std::uint32_t queryState(const std::string& name, scm::State& state) override;
  std::uint32_t queryCommandLine(const std::string& name, std::string& commandLine) override;
  std::uint32_t sendControl(const std::string& name, scm::Control control) override;
  std::uint32_t grantAccess(const std::filesystem::path& path,
                            const std::vector<AccessGrant>& grants) override;
  std::uint32_t addEventSource(const std::string& name,
                               const std::filesystem::path& program) override;
  std::uint32_t removeEventSource(const std::string& name) override;
  std::filesystem::path programPath() override;
  std::uint32_t sha1(const std::vector<std::uint8_t>& bytes, Sha1& digest) override;
  std::string errorText(std::uint32_t code) override;
  void sleep(std::chrono::milliseconds time) override;

  // What the dispatcher's callbacks reach.
  struct Registration;

 private:
  // Held by pointer so that its Windows types stay in the .cpp and its address stays fixed for the
  // callbacks.
  std::unique_ptr<Registration> registration_;
};
