#pragma once

#include <cstdint>
#include <string>

// The shell's shortcut object as the shortcut sequence drives it: the COM shell link with its
// IShellLinkA and IPersistFile interfaces on Windows, our own ShortcutLink elsewhere. Results
// follow the HRESULT rule: negative means failure, every other value success.
#ifdef _WIN32
struct IShellLinkA;
struct IPersistFile;
#else
namespace pathmark {
class ShortcutLink;
}
#endif

namespace pathmark::shell {

#ifdef _WIN32
using Link = IShellLinkA;
using Persist = IPersistFile;
#else
using Link = ShortcutLink;
using Persist = ShortcutLink;
#endif

using Result = std::int32_t;
inline bool failed(Result result) {
  return result < 0;
}

// Joins the calling thread to a single-threaded apartment, and leaves it.
Result startApartment();
void endApartment();

// On failure the out-pointer is left empty.
Result createLink(Link*& link);
Result queryPersist(Link& link, Persist*& persist);
void releasePersist(Persist& persist);
void releaseLink(Link& link);

// Paths are NUL-terminated UTF-16. Load opens for reading only; save makes the path the
// object's current file.
Result load(Persist& persist, const char16_t* path);
Result save(Persist& persist, const char16_t* path);

// Texts are NUL-terminated ANSI.
Result setDescription(Link& link, const char* text);
Result setPath(Link& link, const char* text);
Result setWorkingDirectory(Link& link, const char* text);
Result setIconLocation(Link& link, const char* text, int index);

// Each getter fills `buffer` of `size` bytes with NUL-terminated ANSI text, cut to fit. The
// target path is given as its network form where it has one.
Result getDescription(Link& link, char* buffer, int size);
Result getPath(Link& link, char* buffer, int size);
Result getWorkingDirectory(Link& link, char* buffer, int size);
Result getIconLocation(Link& link, char* buffer, int size, int& index);

}  // namespace pathmark::shell
