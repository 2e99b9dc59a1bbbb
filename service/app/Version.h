#pragma once

// The version of this build: the release and where the sources stood in the repository's
// history when it was built (cmake/Version.cmake). Only its source file changes from one
// commit to the next, so a new commit rebuilds nothing else.
class Version {
 public:
  // As --version and the packages show it, e.g. "0.1.0~git149.g1a2b3c4".
  static const char* text();
};
