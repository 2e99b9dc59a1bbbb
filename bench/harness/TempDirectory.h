#pragma once

#include <filesystem>
#include <string>

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when the object
// goes, unless PITWARDEN_BENCH_KEEP is set (its path is then printed, for a look inside).
class TempDirectory {
 public:
  explicit TempDirectory(const std::string& prefix);
  ~TempDirectory();

  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file inside it; throws std::runtime_error when that fails.
  void write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};
