#pragma once

#include <filesystem>
#include <string>

// The secret that every request of the status page's API carries ("Authorization: Bearer"):
// the file http.token beside the operator's files. Made at the first start when there is none
// (32 random bytes as hex, readable by the service's user alone); an operator may write their own.
namespace HttpToken {

constexpr const char* FILE = "http.token";

struct Loaded {
  std::string token;
  bool made = false;     // the file was made now
  bool tooOpen = false;  // others than its owner may read it
};

// Throws std::runtime_error that says why for a file that cannot be read or made, or that holds
// no token (blank lines and blanks around it do not count).
Loaded loadOrMake(const std::filesystem::path& folder);

}  // namespace HttpToken
