#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ScmSetupLayer.h"

// The service control manager, access lists and the event log's registry as a test plays
// them: services kept in a map, grants and event sources recorded, each call named in
// `calls`. A service asked to stop is STOP_PENDING, then STOPPED after `sleepsToStop` waits
// (never when negative). A step named in `failing` answers with its error.
class FakeSetupLayer : public ScmSetupLayer {
 public:
  struct Service {
    ServiceDefinition definition;
    scm::State state = scm::State::STOPPED;
    std::string description;
    std::chrono::seconds restartDelay{0};
    std::chrono::seconds resetAfter{0};
  };

  std::uint32_t connect() override { return call("connect"); }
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
  std::filesystem::path programPath() override { return program; }
  std::uint32_t sha1(const std::vector<std::uint8_t>& bytes, Sha1& digest) override;
  std::string errorText(std::uint32_t code) override { return "error " + std::to_string(code); }
  void sleep(std::chrono::milliseconds time) override;

  std::filesystem::path program = "C:\\Pitwarden\\pitwarden-service.exe";
  std::map<std::string, std::uint32_t> failing;  // by call name
  int sleepsToStop = 2;
  // What the digest is made of, and what it is (any 20 bytes will do).
  std::vector<std::uint8_t> hashed;
  Sha1 digest{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

  std::map<std::string, Service> services;
  std::vector<std::pair<std::filesystem::path, std::vector<AccessGrant>>> grants;
  std::map<std::string, std::filesystem::path> eventSources;
  std::vector<std::string> calls;
  std::chrono::milliseconds slept{0};

 private:
  // Records the call; its injected error, if any.
  std::uint32_t call(const std::string& name);
  int sleepsLeft_ = 0;
};
