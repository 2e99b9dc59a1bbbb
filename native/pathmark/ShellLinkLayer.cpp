/*
 * Carries out the shell-link calls on ShortcutLink, one reference-counted object that serves as
 * both link and persist interface. A thread must call startApartment before createLink, which
 * otherwise refuses. The getters, setters, load and save only forward.
 */
#include <memory>

#include "ShellLink.h"
#include "ShortcutLink.h"

namespace pathmark::shell {

namespace {

constexpr Result kOk = 0;
constexpr Result kAlreadyStarted = 1;  // S_FALSE
// CO_E_NOTINITIALIZED; the cast makes it negative, so failed() reports it.
constexpr Result kNotInitialized = static_cast<Result>(0x800401F0U);

// Like COM, the shortcut object is only there for a thread that has started the apartment.
thread_local int apartmentDepth = 0;

}  // namespace

Result startApartment() {
  // Tests the depth before raising it: the first call gives kOk, a nested one kAlreadyStarted.
  // Both are successes and each needs its own endApartment.
  return apartmentDepth++ == 0 ? kOk : kAlreadyStarted;
}

void endApartment() {
  if (apartmentDepth > 0) {
    --apartmentDepth;
  }
}

Result createLink(Link*& link) {
  if (apartmentDepth == 0) {
    link = nullptr;
    return kNotInitialized;
  }
  link = std::make_unique<ShortcutLink>().release();
  return kOk;
}

Result queryPersist(Link& link, Persist*& persist) {
  // Both pointers name the same object, so the extra reference keeps it alive until each has been
  // released.
  link.addReference();
  persist = &link;
  return kOk;
}

void releasePersist(Persist& persist) {
  releaseLink(persist);
}

void releaseLink(Link& link) {
  if (link.dropReference()) {
    // Takes ownership back from createLink's release() and deletes the object at the end of this
    // scope.
    std::unique_ptr<ShortcutLink> last(&link);
  }
}

Result load(Persist& persist, const char16_t* path) {
  return persist.load(path);
}

Result save(Persist& persist, const char16_t* path) {
  return persist.save(path);
}

Result setDescription(Link& link, const char* text) {
  return link.setDescription(text);
}

Result setPath(Link& link, const char* text) {
  return link.setPath(text);
}

Result setWorkingDirectory(Link& link, const char* text) {
  return link.setWorkingDirectory(text);
}

Result setIconLocation(Link& link, const char* text, int index) {
  return link.setIconLocation(text, index);
}

Result getDescription(Link& link, char* buffer, int size) {
  return link.getDescription(buffer, size);
}

Result getPath(Link& link, char* buffer, int size) {
  return link.getPath(buffer, size);
}

Result getWorkingDirectory(Link& link, char* buffer, int size) {
  return link.getWorkingDirectory(buffer, size);
}

Result getIconLocation(Link& link, char* buffer, int size, int& index) {
  return link.getIconLocation(buffer, size, index);
}

}  // namespace pathmark::shell
