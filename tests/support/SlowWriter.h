#pragma once

#include <filesystem>
#include <string>

// A writer that holds its file open between writes, as a slow one does (an editor saving over a
// network, a copy that pauses): it empties the file when it opens it and writes each piece
// where the last one ended.
class SlowWriter {
 public:
  explicit SlowWriter(const std::filesystem::path& file);
  ~SlowWriter();

  SlowWriter(const SlowWriter&) = delete;
  SlowWriter& operator=(const SlowWriter&) = delete;

  void write(const std::string& text) const;
  void close();

 private:
  int fd_;
};
