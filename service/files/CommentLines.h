#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TextFile.h"

// The comment lines of one of the rights files, each with the key of the record line it stands
// before, so that a file written anew from its table, in key order, gets every comment back in
// its place: before the record it stood before, or, once that record is gone, before the record
// that takes its place in key order; comments after the last record stay at the end. A file
// written in key order by the service is so written back byte for byte.
class CommentLines {
 public:
  // The key of a record line (its first field, as the table keys it).
  using KeyOf = std::function<std::string(std::string_view line)>;

  CommentLines() = default;
  CommentLines(const TextFile::Lines& lines, const KeyOf& keyOf);

  // Writes, in file order, every comment line not written yet that stands before the record
  // of `key`: `next` (0 at the start of the file) says how far the writing has come.
  void writeBefore(std::string& out, const std::string& key, std::size_t& next) const;
  // Writes every comment line not written yet.
  void writeRest(std::string& out, std::size_t& next) const;

 private:
  struct Comment {
    std::string line;
    std::optional<std::string> before;  // none: after the last record
  };

  // By the key they stand before (file order among equal keys), those at the end last.
  std::vector<Comment> comments_;
};
