#pragma once

#include <string>

// What a service manager that runs the service (the Windows service control manager) may ask
// of it while it runs. Both may be called from any thread, and return at once.
class ServiceControls {
 public:
  virtual ~ServiceControls() = default;

  // The clean stop: every session ends with TINY_CLOSE, then the loop ends. `request` names
  // what asked for it in the service's stop line ("SERVICE_CONTROL_STOP").
  virtual void stop(const std::string& request) = 0;
  // Reads the four files again at once, as SIGHUP does.
  virtual void reload() = 0;
};
