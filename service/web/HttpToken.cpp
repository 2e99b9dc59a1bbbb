/*
 * Gives the one-word token kept in a file of the given folder, and makes that file with a random
 * token when there is none. loadOrMake() either writes a fresh token through make(), or reads the
 * file, strips the blanks around its text and checks that one word is left. A file that cannot be
 * made or read, or that holds no token, ends in a std::runtime_error.
 */
#include "HttpToken.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string randomToken() {
  std::random_device device;  // the system's source of randomness
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    // Eight words of 32 bits give 64 digits. The highest four bits come first and leading zeros
    // are kept, so 0x0000001A becomes 0000001a.
    const auto word = static_cast<std::uint32_t>(device());
    for (int shift = 28; shift >= 0; shift -= 4) {
      token += HEX[(word >> shift) & 0xF];
    }
  }
  return token;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void make(const std::filesystem::path& path, const std::string& token) {
  const std::string text = token + "\n";
#ifndef _WIN32
  // Made readable by the owner alone from the start, and never over a file already there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot make " + path.string() + ": " +
                             std::error_code(errno, std::generic_category()).message());
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!written || !synced) {
    // A half-written file must not stay, or the next start would load the cut-off token as a valid
    // one.
    std::filesystem::remove(path);
    throw std::runtime_error("cannot write " + path.string());
  }
#else
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  // The folder's own access rules hold the rest on Windows.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

}  // namespace

HttpToken::Loaded HttpToken::loadOrMake(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / FILE;
  Loaded loaded;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    loaded.token = randomToken();
    make(path, loaded.token);
    loaded.made = true;
    return loaded;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file does not fail here: the insertion sets the fail bit on `text`, not on `in`, and
  // the check for one word below reports it.
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  loaded.token = trimmed(text.str());
  if (loaded.token.empty() || loaded.token.find_first_of(" \t\r\n") != std::string::npos) {
    throw std::runtime_error(path.string() + " holds no token (one word of text)");
  }
  const auto perms = std::filesystem::status(path, error).permissions();
  using std::filesystem::perms;
  // Mode 0644 sets the flag and 0600 does not; the token is returned in both cases.
  loaded.tooOpen = !error && (perms & (perms::group_read | perms::others_read)) != perms::none;
  return loaded;
}
