#include "DescriptorOutput.h"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace {

// Bytes written, or -1 with errno set. A descriptor somebody made non-blocking (it is shared
// with whoever started the service) is waited for: this runs on the writer's thread.
long writeSome(int descriptor, const char* data, std::size_t size) {
#ifdef _WIN32
  constexpr std::size_t LARGEST = 1 << 30;
  return ::_write(descriptor, data, static_cast<unsigned>(std::min(size, LARGEST)));
#else
  for (;;) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written >= 0 || errno == EINTR) {
      if (written >= 0) {
        return static_cast<long>(written);
      }
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
    pollfd ready{descriptor, POLLOUT, 0};
    ::poll(&ready, 1, -1);
  }
#endif
}

}  // namespace

std::size_t DescriptorOutput::write(std::string_view bytes, std::span<const Record> records) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const long result = writeSome(descriptor_, bytes.data() + written, bytes.size() - written);
    if (result <= 0) {
      break;
    }
    written += static_cast<std::size_t>(result);
  }
  // The records not written whole; a record cut by the failure counts as lost.
  return static_cast<std::size_t>(
      records.end() -
      std::upper_bound(records.begin(), records.end(), written,
                       [](std::size_t at, const Record& record) { return at < record.end; }));
}
