/*
 * Ties a directory made by mkdtemp to an object's lifetime; creation and writing throw on failure,
 * while removal ignores errors, as it runs in a destructor.
 */
#include "TempDirectory.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

TempDirectory::TempDirectory(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot create a directory like " + pattern);
  }
  path_ = name.data();
}

TempDirectory::~TempDirectory() {
  if (std::getenv("PITWARDEN_BENCH_KEEP") != nullptr) {
    std::cout << "  (kept " << path_.string() << ")\n";
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDirectory::write(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << content;
  // Flushing here brings buffered write errors to light; the stream's destructor would swallow
  // them.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + (path_ / name).string());
  }
}
