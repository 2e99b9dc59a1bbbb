/*
 * Carries out the shell-link calls on the COM objects of the Windows shell and hands their
 * HRESULTs back unchanged. The apartment must be started before createLink, and both interfaces
 * must be released before it ends. The link and its persist interface hold separate references, so
 * each needs its own release.
 */
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include "ShellLink.h"

namespace pathmark::shell {

namespace {

// GetPath flag: the network form of the target comes first. Not every SDK names it.
constexpr DWORD kUncPriority = 2;

}  // namespace

Result startApartment() {
  // S_FALSE, for a thread already initialized, is a success and still needs its endApartment; a
  // failure such as RPC_E_CHANGED_MODE must not be paired with one.
  return CoInitialize(nullptr);
}

void endApartment() {
  CoUninitialize();
}

Result createLink(Link*& link) {
  void* object = nullptr;
  const HRESULT result =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object);
  link = SUCCEEDED(result) ? static_cast<IShellLinkA*>(object) : nullptr;
  return result;
}

Result queryPersist(Link& link, Persist*& persist) {
  void* object = nullptr;
  const HRESULT result = link.QueryInterface(IID_IPersistFile, &object);
  persist = SUCCEEDED(result) ? static_cast<IPersistFile*>(object) : nullptr;
  return result;
}

void releasePersist(Persist& persist) {
  persist.Release();
}

void releaseLink(Link& link) {
  link.Release();
}

Result load(Persist& persist, const char16_t* path) {
  // wchar_t has 16 bits on Windows, so the cast changes only the pointer's type.
  return persist.Load(reinterpret_cast<LPCOLESTR>(path), STGM_READ);
}

Result save(Persist& persist, const char16_t* path) {
  return persist.Save(reinterpret_cast<LPCOLESTR>(path), TRUE);
}

Result setDescription(Link& link, const char* text) {
  return link.SetDescription(text);
}

Result setPath(Link& link, const char* text) {
  return link.SetPath(text);
}

Result setWorkingDirectory(Link& link, const char* text) {
  return link.SetWorkingDirectory(text);
}

Result setIconLocation(Link& link, const char* text, int index) {
  return link.SetIconLocation(text, index);
}

Result getDescription(Link& link, char* buffer, int size) {
  return link.GetDescription(buffer, size);
}

Result getPath(Link& link, char* buffer, int size) {
  // No file data is asked for, hence the null. A link without a path gives S_FALSE, which failed()
  // counts as success.
  return link.GetPath(buffer, size, nullptr, kUncPriority);
}

Result getWorkingDirectory(Link& link, char* buffer, int size) {
  return link.GetWorkingDirectory(buffer, size);
}

Result getIconLocation(Link& link, char* buffer, int size, int& index) {
  return link.GetIconLocation(buffer, size, &index);
}

}  // namespace pathmark::shell
