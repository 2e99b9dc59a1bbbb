#pragma once

#include <filesystem>

// A fuzz target's own folder for the files it has the service write, removed with everything in
// it, and named after the process: the next run of the target removes the folders of processes
// that are gone. In memory where the machine has /dev/shm: every run rewrites files, and on a
// disk each replacement of a file waits for its data to be written out.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char* name);
  ~ScratchFolder();

  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
