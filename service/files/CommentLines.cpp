/*
 * Gathers comment lines until a record follows, gives them that record's key, and sorts them by
 * it, so that a writer going through its table in key order can merge them back with one index.
 */
#include "CommentLines.h"

#include <algorithm>

CommentLines::CommentLines(const TextFile::Lines& lines, const KeyOf& keyOf) {
  std::vector<std::string> pending;
  for (const auto& line : lines.records) {
    if (TextFile::isComment(line)) {
      pending.push_back(line);
      continue;
    }
    for (auto& comment : pending) {
      comments_.push_back({std::move(comment), keyOf(line)});
    }
    pending.clear();
  }
  for (auto& comment : pending) {
    comments_.push_back({std::move(comment), std::nullopt});
  }
  std::stable_sort(comments_.begin(), comments_.end(), [](const Comment& a, const Comment& b) {
    return a.before && (!b.before || *a.before < *b.before);
  });
}

void CommentLines::writeBefore(std::string& out, const std::string& key, std::size_t& next) const {
  // With <= a comment outlives its record: one kept for b is written before c when the table now
  // holds only a and c.
  for (; next < comments_.size() && comments_[next].before && *comments_[next].before <= key;
       ++next) {
    out += comments_[next].line;
    out += '\n';
  }
}

void CommentLines::writeRest(std::string& out, std::size_t& next) const {
  for (; next < comments_.size(); ++next) {
    out += comments_[next].line;
    out += '\n';
  }
}
