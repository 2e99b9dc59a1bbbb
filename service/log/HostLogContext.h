#pragma once

#include <string>

// Names a host in the logging context (log4cplus's MDC, key "host") for as long as it
// lives, so that every record made meanwhile on this thread carries the host's text form
// ("[hostname:port]") and a layout can show it (%X{host} in a PatternLayout). The record's
// own message stays as it is.
//
// Made and ended on one thread, innermost first; while none lives the key's value is empty.
class HostLogContext {
 public:
  static constexpr const char* KEY = "host";

  explicit HostLogContext(const std::string& host);
  ~HostLogContext();

  HostLogContext(const HostLogContext&) = delete;
  HostLogContext& operator=(const HostLogContext&) = delete;

 private:
  std::string& slot_;
  std::string previous_;
};
