/*
 * Lifts the soft limit on open descriptors to the hard limit, which needs no privilege, and words
 * each outcome, so a failed call is reported rather than thrown and leaves the limit as it was.
 */
#include "DescriptorLimit.h"

#include <sys/resource.h>

namespace {

std::string show(rlim_t value) {
  return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

}  // namespace

std::string raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return "descriptor limit: unknown";
  }
  const rlim_t before = limit.rlim_cur;
  if (before == limit.rlim_max) {
    return "descriptor limit (RLIMIT_NOFILE): " + show(before) + " (soft = hard)";
  }
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return "descriptor limit (RLIMIT_NOFILE): " + show(before) +
           " (could not be raised to the hard limit " + show(limit.rlim_max) + ")";
  }
  return "descriptor limit (RLIMIT_NOFILE): soft " + show(before) + " raised to the hard limit " +
         show(limit.rlim_max);
}
