#include "HostLogContext.h"

#include <log4cplus/mdc.h>

namespace {

// The value under KEY in this thread's MDC, made once. MDC::put would look the key up and
// copy the value at each command; the entry is kept and its value changed in place instead
// (the map is this thread's own, and the MDC hands out a reference to it).
std::string& slot() {
  static const std::string key = HostLogContext::KEY;
  auto& context =
      const_cast<log4cplus::MappedDiagnosticContextMap&>(log4cplus::getMDC().getContext());
  return context[key];
}

}  // namespace

// Assigned rather than swapped: the slot keeps its capacity from one command to the next.
HostLogContext::HostLogContext(const std::string& host) : slot_(slot()) {
  if (!slot_.empty()) {
    previous_ = slot_;
  }
  slot_.assign(host);
}

HostLogContext::~HostLogContext() {
  slot_.assign(previous_);
}
