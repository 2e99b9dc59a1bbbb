/*
 * Raises the process's soft limit of open files and turns a limit into a number of host sessions.
 * raise() reads the limit, tries to lift it, then logs and returns what is in force, or nothing
 * when the limit is unknown or infinite.
 */
#include "OpenFilesLimit.h"
#include "ServiceLogger.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#endif

// 1024 open files leave room for 992 sessions; 32 or fewer give 1, and the comparison keeps the
// unsigned subtraction from wrapping.
std::size_t OpenFilesLimit::sessionsWithin(std::size_t openFiles) {
  return openFiles > RESERVED ? openFiles - RESERVED : 1;
}

#ifdef _WIN32

// Windows counts no sockets against a per-process limit of this kind.
std::optional<std::size_t> OpenFilesLimit::raise() {
  return std::nullopt;
}

#else

std::optional<std::size_t> OpenFilesLimit::raise() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    LOG4CPLUS_INFO(serviceLogger(), "Open files limit unknown ("
                                        << std::strerror(errno)
                                        << "): host sessions are not bounded");
    return std::nullopt;
  }
  const rlim_t before = limit.rlim_cur;
  std::string raised;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit wanted = limit;
    wanted.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) {
      // Updated only on success, so a refused raise reports the old limit.
      limit = wanted;
      raised = " (raised from " + std::to_string(before) + ")";
    } else {
      raised = " (not raised to the hard limit: " + std::string(std::strerror(errno)) + ")";
    }
  }
  // Checked after the raise, since the hard limit may itself be infinite.
  if (limit.rlim_cur == RLIM_INFINITY) {
    LOG4CPLUS_INFO(serviceLogger(), "No open files limit: host sessions are not bounded");
    return std::nullopt;
  }
  const auto openFiles = static_cast<std::size_t>(limit.rlim_cur);
  LOG4CPLUS_INFO(serviceLogger(), "Open files limit " << openFiles << raised << ": room for "
                                                      << sessionsWithin(openFiles)
                                                      << " host sessions");
  return openFiles;
}

#endif
