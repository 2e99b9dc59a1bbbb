#pragma once

#include <ostream>

#include "ScmTypes.h"

// How a failed expectation shows a status reported to the manager.
namespace scm {

inline void PrintTo(const Status& s, std::ostream* out) {
  *out << "{state " << static_cast<int>(s.state) << ", accepts " << s.controlsAccepted << ", exit "
       << s.exitCode << "/" << s.serviceExitCode << ", check point " << s.checkPoint << ", wait "
       << s.waitHintMs << "}";
}

}  // namespace scm
