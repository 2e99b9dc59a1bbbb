#pragma once

#include <cstdint>

namespace osbridge {

// The two directory calls with the contract of their Windows originals: on success the length
// of the text written into `buffer` (without its NUL); when the buffer is too small, the size
// it needs (with the NUL) and nothing written; 0 on failure, with the error in lastError().
std::uint32_t windowsDirectory(char* buffer, std::uint32_t size);
std::uint32_t systemDirectory(char* buffer, std::uint32_t size);
std::uint32_t lastError();

}  // namespace osbridge
