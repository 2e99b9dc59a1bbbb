/*
 * Empties a file and keeps its descriptor open across writes until close().
 */
#include "SlowWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Without O_CREAT a missing file is not created, and the expectation below fails.
SlowWriter::SlowWriter(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) {
  EXPECT_GE(fd_, 0) << file;
}

SlowWriter::~SlowWriter() {
  close();
}

void SlowWriter::write(const std::string& text) const {
  EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void SlowWriter::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}
