#pragma once

#include <cstdint>

// The service control manager's numbers that the service's logic works with, as Windows
// defines them (winsvc.h, winerror.h), so that the logic builds and is tested where there is
// no Windows; the Windows layer passes them on as they are.
namespace scm {

enum class State : std::uint32_t {
  STOPPED = 1,
  START_PENDING = 2,
  STOP_PENDING = 3,
  RUNNING = 4,
};

enum class Control : std::uint32_t {
  STOP = 1,
  INTERROGATE = 4,
  SHUTDOWN = 5,
  PARAMCHANGE = 6,
};

// Which controls the service takes (SERVICE_ACCEPT_*), as a mask.
namespace accepts {
inline constexpr std::uint32_t STOP = 0x1;
inline constexpr std::uint32_t SHUTDOWN = 0x4;
inline constexpr std::uint32_t PARAMCHANGE = 0x8;
}  // namespace accepts

// Windows error codes that the logic tells apart.
namespace error {
inline constexpr std::uint32_t NONE = 0;
inline constexpr std::uint32_t FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ACCESS_DENIED = 5;
inline constexpr std::uint32_t CALL_NOT_IMPLEMENTED = 120;
inline constexpr std::uint32_t SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr std::uint32_t SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr std::uint32_t SERVICE_NOT_ACTIVE = 1062;
inline constexpr std::uint32_t FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr std::uint32_t SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr std::uint32_t SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr std::uint32_t SERVICE_EXISTS = 1073;
}  // namespace error

// What SetServiceStatus reports of an own-process service.
struct Status {
  State state = State::STOPPED;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t exitCode = error::NONE;  // dwWin32ExitCode
  std::uint32_t serviceExitCode = 0;     // dwServiceSpecificExitCode
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHintMs = 0;

  bool operator==(const Status&) const = default;
};

}  // namespace scm
