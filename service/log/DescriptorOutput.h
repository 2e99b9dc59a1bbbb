#pragma once

#include "LogOutput.h"

// Standard output or standard error: each batch of records in as few writes as the
// descriptor takes. A write that fails (a reader that went away, a full disk) loses the
// records not yet written, which write() counts; the next batch is tried all the same.
class DescriptorOutput : public LogOutput {
 public:
  explicit DescriptorOutput(int descriptor) : descriptor_(descriptor) {}

  std::size_t write(std::string_view bytes, std::span<const Record> records) override;

 private:
  const int descriptor_;
};
