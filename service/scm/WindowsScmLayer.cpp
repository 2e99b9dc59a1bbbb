/*
 * Carries out the program's work with the service control manager, the event log, access lists and
 * the registry through Win32 calls; methods that return a number give a Windows error code, 0 for
 * success. In a running service, runDispatcher blocks while serviceMainEntry runs the service on
 * another thread, and registerHandler has to succeed before setStatus has a handle to report
 * through. These callbacks share one Registration, reached through the global `dispatched` or the
 * handler's context. The setup calls are independent of that: each opens the handles it needs and
 * closes them before returning.
 */
#include "WindowsScmLayer.h"

#include <windows.h>

#include <accctrl.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cstdio>
#include <system_error>
#include <thread>

// reported, handlerEntry, queryState and sendControl cast between these numbers without
// translating them, so a value that differs from Windows' headers has to stop the build here.
static_assert(static_cast<DWORD>(scm::State::STOPPED) == SERVICE_STOPPED);
static_assert(static_cast<DWORD>(scm::State::START_PENDING) == SERVICE_START_PENDING);
static_assert(static_cast<DWORD>(scm::State::STOP_PENDING) == SERVICE_STOP_PENDING);
static_assert(static_cast<DWORD>(scm::State::RUNNING) == SERVICE_RUNNING);
static_assert(static_cast<DWORD>(scm::Control::STOP) == SERVICE_CONTROL_STOP);
static_assert(static_cast<DWORD>(scm::Control::INTERROGATE) == SERVICE_CONTROL_INTERROGATE);
static_assert(static_cast<DWORD>(scm::Control::SHUTDOWN) == SERVICE_CONTROL_SHUTDOWN);
static_assert(static_cast<DWORD>(scm::Control::PARAMCHANGE) == SERVICE_CONTROL_PARAMCHANGE);
static_assert(scm::accepts::STOP == SERVICE_ACCEPT_STOP);
static_assert(scm::accepts::SHUTDOWN == SERVICE_ACCEPT_SHUTDOWN);
static_assert(scm::accepts::PARAMCHANGE == SERVICE_ACCEPT_PARAMCHANGE);
static_assert(scm::error::ACCESS_DENIED == ERROR_ACCESS_DENIED);
static_assert(scm::error::FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND);
static_assert(scm::error::CALL_NOT_IMPLEMENTED == ERROR_CALL_NOT_IMPLEMENTED);
static_assert(scm::error::SERVICE_DOES_NOT_EXIST == ERROR_SERVICE_DOES_NOT_EXIST);
static_assert(scm::error::SERVICE_CANNOT_ACCEPT_CTRL == ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
static_assert(scm::error::SERVICE_NOT_ACTIVE == ERROR_SERVICE_NOT_ACTIVE);
static_assert(scm::error::FAILED_SERVICE_CONTROLLER_CONNECT ==
              ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
static_assert(scm::error::SERVICE_SPECIFIC_ERROR == ERROR_SERVICE_SPECIFIC_ERROR);
static_assert(scm::error::SERVICE_MARKED_FOR_DELETE == ERROR_SERVICE_MARKED_FOR_DELETE);
static_assert(scm::error::SERVICE_EXISTS == ERROR_SERVICE_EXISTS);

namespace {

// The one message of the program's message table (EventMessages.mc): the line as it is.
constexpr DWORD EVENT_LINE = 0xC0000001;
// How long the dispatcher's thread waits for the service's thread to be done once the service
// has stopped.
constexpr DWORD FINISH_WAIT_MS = 10000;
// Ends in a backslash so that addEventSource and removeEventSource can append the source's name
// and reach the same key.
constexpr const wchar_t* EVENT_SOURCES =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Narrow text of the program (the ANSI code page) as Windows' wide calls take it.
std::wstring wide(const std::string& text) {
  // MultiByteToWideChar reports an error for a length of 0, so empty text is answered before the
  // call.
  if (text.empty()) {
    return {};
  }
  // The first call only measures. As the length is passed explicitly, no terminator is counted or
  // written: "abc" gives size 3, and the wstring adds its own terminator.
  const int size =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The way back from wide, in the same two steps. It can lose text: a character that the ANSI code
// page lacks becomes the system's default character.
std::string narrow(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// A handle of the service control manager, closed when it goes.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) {
      CloseServiceHandle(handle_);
    }
  }
  // A copy would close the same handle a second time.
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Has to wrap the Windows call directly, since another call in between could overwrite the
// thread's last error. The argument is evaluated first, so GetLastError sees the outcome of that
// call.
DWORD result(BOOL done) {
  return done ? ERROR_SUCCESS : GetLastError();
}

// Runs `work` on the service `name`, opened with `access`; the error code of the first step
// that fails.
template <class Work>
DWORD onService(const std::string& name, DWORD access, Work work) {
  // The right to connect is enough to open an existing service; what `work` may do is decided by
  // `access` on the service itself. The service handle is declared later and so closed first, and
  // an error code is read before either destructor runs.
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    return GetLastError();
  }
  const ScHandle service(OpenServiceW(manager.get(), wide(name).c_str(), access));
  if (!service) {
    return GetLastError();
  }
  return work(service.get());
}

DWORD accessMask(Access access) {
  switch (access) {
    case Access::READ:
      return FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    case Access::READ_AND_CREATE:
      // On a folder the two extra bits allow new files and subfolders, but not deleting. On a file
      // the same bits mean writing and appending data, so it matters which objects the entry
      // applies to.
      return FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
    case Access::MODIFY:
      // Includes deletion, but not WRITE_DAC or WRITE_OWNER: the account can change the contents,
      // not who has access to them.
      return FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
  }
  return 0;
}

DWORD inheritance(AppliesTo appliesTo) {
  switch (appliesTo) {
    case AppliesTo::OBJECT:
      return NO_INHERITANCE;
    case AppliesTo::CONTENTS:
      // INHERIT_ONLY leaves the folder itself out: the entry takes effect only on the files and
      // folders that inherit it.
      return SUB_CONTAINERS_AND_OBJECTS_INHERIT | INHERIT_ONLY;
    case AppliesTo::OBJECT_AND_CONTENTS:
      return SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  }
  return NO_INHERITANCE;
}

}  // namespace

// What the dispatcher's callbacks reach: they take no context of ours but the handler's.
struct WindowsScmLayer::Registration {
  ServiceMain serviceMain;
  Handler handler;
  // Null until registerHandler succeeds, in which case serviceMainEntry has no final status to
  // tell. Windows does not require such a handle to be closed.
  SERVICE_STATUS_HANDLE status = nullptr;
  // Set by the service's thread once it has told STOPPED: until then the dispatcher's thread
  // keeps everything here, and the process, alive.
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Registration() { CloseHandle(finished); }
};

namespace {

// Owned by the layer's registration_, not by this pointer. serviceMainEntry dereferences it
// unchecked, so it has to be set before the dispatcher starts.
WindowsScmLayer::Registration* dispatched = nullptr;

// Both setStatus and the final report go through here, so the service type always agrees with the
// one createService registers.
SERVICE_STATUS reported(const scm::Status& status) {
  SERVICE_STATUS out{};
  out.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  out.dwCurrentState = static_cast<DWORD>(status.state);
  out.dwControlsAccepted = status.controlsAccepted;
  out.dwWin32ExitCode = status.exitCode;
  out.dwServiceSpecificExitCode = status.serviceExitCode;
  out.dwCheckPoint = status.checkPoint;
  out.dwWaitHint = status.waitHintMs;
  return out;
}

void WINAPI serviceMainEntry(DWORD argc, LPWSTR* argv) {
  WindowsScmLayer::Registration& registration = *dispatched;
  // The whole service runs inside this call, and the status it returns is held back until
  // everything in it has ended. argv[0] is the service's name; without arguments the name is
  // empty.
  SERVICE_STATUS last = reported(registration.serviceMain(argc > 0 ? narrow(argv[0]) : ""));
  // Once STOPPED is told the dispatcher returns and the process ends: nothing of the service
  // may run after it.
  if (registration.status != nullptr) {
    SetServiceStatus(registration.status, &last);
  }
  // Signalled even if no status could be told, so that runDispatcher does not sit out the full
  // FINISH_WAIT_MS.
  SetEvent(registration.finished);
}

// `context` is the address of Registration::handler, given by registerHandler. Windows may send
// codes that scm::Control does not name; they arrive as unnamed values, and the handler's result
// goes back to the manager as its answer.
DWORD WINAPI handlerEntry(DWORD control, DWORD /*type*/, void* /*data*/, void* context) {
  const auto& handler = *static_cast<WindowsScmLayer::Handler*>(context);
  return handler(static_cast<scm::Control>(control));
}

}  // namespace

WindowsScmLayer::WindowsScmLayer() : registration_(std::make_unique<Registration>()) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Registration to
// delete it.
WindowsScmLayer::~WindowsScmLayer() = default;

std::uint32_t WindowsScmLayer::runDispatcher(ServiceMain serviceMain) {
  // Main and global are both set before the dispatcher is entered, since serviceMainEntry may run
  // on its own thread at once.
  registration_->serviceMain = std::move(serviceMain);
  dispatched = registration_.get();
  // An own-process service: the manager ignores the name in the table.
  wchar_t name[] = L"";
  // The entry of nulls marks the end of the table.
  const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMainEntry}, {nullptr, nullptr}};
  // Blocks until the service has stopped. If it fails, for example with
  // FAILED_SERVICE_CONTROLLER_CONNECT when the program was started from a console, serviceMain has
  // not run and there is nothing to wait for.
  const DWORD error = result(StartServiceCtrlDispatcherW(table));
  if (error == ERROR_SUCCESS) {
    // The service's thread tells STOPPED as its last step, and the dispatcher may return
    // before that thread has taken it: it is waited for (briefly: it is on its last lines).
    WaitForSingleObject(registration_->finished, FINISH_WAIT_MS);
  }
  return error;
}

std::uint32_t WindowsScmLayer::registerHandler(const std::string& name, Handler handler) {
  // Stored before registering, as a control may arrive as soon as Windows knows the handler.
  // Windows keeps the address of this member, so the Registration must stay where it is while the
  // service runs.
  registration_->handler = std::move(handler);
  registration_->status =
      RegisterServiceCtrlHandlerExW(wide(name).c_str(), handlerEntry, &registration_->handler);
  return registration_->status != nullptr ? ERROR_SUCCESS : GetLastError();
}

std::uint32_t WindowsScmLayer::setStatus(const scm::Status& status) {
  // SetServiceStatus takes a non-const pointer, hence the named copy.
  SERVICE_STATUS told = reported(status);
  return result(SetServiceStatus(registration_->status, &told));
}

void WindowsScmLayer::reportError(const std::string& name, const std::string& text) {
  const HANDLE source = RegisterEventSourceW(nullptr, wide(name).c_str());
  if (source == nullptr) {
    // Without an event source the message is dropped: the caller gets no sign of it.
    return;
  }
  const std::wstring line = wide(text);
  const wchar_t* strings[] = {line.c_str()};
  // The text is the single insertion string of EVENT_LINE; the event viewer finds the message's
  // wording through the EventMessageFile that addEventSource registers.
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, EVENT_LINE, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

std::uint32_t WindowsScmLayer::enterFolder(const std::filesystem::path& folder) {
  // The current directory belongs to the whole process, and Windows starts services in its system
  // folder, so relative paths depend on this call.
  return result(SetCurrentDirectoryW(folder.c_str()));
}

void WindowsScmLayer::detachStandardStreams() {
  const struct {
    DWORD handle;
    int descriptor;
    FILE* stream;
    int mode;
  } streams[] = {{STD_INPUT_HANDLE, 0, stdin, _O_RDONLY},
                 {STD_OUTPUT_HANDLE, 1, stdout, _O_WRONLY},
                 {STD_ERROR_HANDLE, 2, stderr, _O_WRONLY}};
  for (const auto& stream : streams) {
    const HANDLE handle = GetStdHandle(stream.handle);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      // A stream that already leads somewhere, such as a console or a redirected file, is left
      // alone.
      continue;
    }
    const int null = _open("NUL", stream.mode);
    if (null < 0) {
      continue;
    }
    // The C runtime's descriptor (the log's console output writes to it) and its stream,
    // and Windows' own handle.
    _dup2(null, stream.descriptor);
    // The standard descriptor now holds its own duplicate, so the one just opened is no longer
    // needed.
    _close(null);
    // This handle still belongs to the descriptor: closing the descriptor would invalidate it.
    SetStdHandle(stream.handle, reinterpret_cast<HANDLE>(_get_osfhandle(stream.descriptor)));
    // Drops error and end-of-file marks from use before the stream led anywhere.
    std::clearerr(stream.stream);
  }
}

std::uint32_t WindowsScmLayer::connect() {
  // Asks for the same rights as createService, so that a caller without them learns it before
  // anything is changed. The handle is closed again on return.
  const ScHandle manager(
      OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  return manager ? ERROR_SUCCESS : GetLastError();
}

std::uint32_t WindowsScmLayer::createService(const ServiceDefinition& service) {
  const ScHandle manager(
      OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    return GetLastError();
  }
  const std::wstring name = wide(service.name);
  // The name serves as the display name too. The command line is registered as it is, so a program
  // path with blanks must already be quoted. The last argument, the password, is null, which suits
  // accounts without one, such as NT SERVICE\<name>.
  const ScHandle created(CreateServiceW(
      manager.get(), name.c_str(), name.c_str(), SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, wide(service.commandLine).c_str(), nullptr, nullptr,
      nullptr, wide(service.account).c_str(), nullptr));
  return created ? ERROR_SUCCESS : GetLastError();
}

std::uint32_t WindowsScmLayer::setDescription(const std::string& name, const std::string& text) {
  return onService(name, SERVICE_CHANGE_CONFIG, [&](SC_HANDLE service) {
    // The structure wants a writable string, so the text gets a local buffer that lives through
    // the call.
    std::wstring description = wide(text);
    SERVICE_DESCRIPTIONW config{description.data()};
    return result(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &config));
  });
}

std::uint32_t WindowsScmLayer::setRestartOnFailure(const std::string& name,
                                                   std::chrono::seconds delay,
                                                   std::chrono::seconds resetAfter) {
  // A restart among the actions needs the right to start the service.
  return onService(name, SERVICE_CHANGE_CONFIG | SERVICE_START, [&](SC_HANDLE service) {
    // The delay is counted in milliseconds, the reset period below in seconds: a delay of 60 s
    // becomes 60000. Windows repeats the last action for failures beyond the third.
    const DWORD milliseconds = static_cast<DWORD>(delay.count() * 1000);
    SC_ACTION actions[] = {{SC_ACTION_RESTART, milliseconds},
                           {SC_ACTION_RESTART, milliseconds},
                           {SC_ACTION_RESTART, milliseconds}};
    SERVICE_FAILURE_ACTIONSW config{};
    config.dwResetPeriod = static_cast<DWORD>(resetAfter.count());
    config.cActions = 3;
    config.lpsaActions = actions;
    return result(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &config));
  });
}

std::uint32_t WindowsScmLayer::deleteService(const std::string& name) {
  // Windows only marks the service: it goes once it has stopped and every open handle to it is
  // closed. Until then, creating it again can fail with SERVICE_MARKED_FOR_DELETE.
  return onService(name, DELETE, [](SC_HANDLE service) { return result(DeleteService(service)); });
}

std::uint32_t WindowsScmLayer::queryState(const std::string& name, scm::State& state) {
  return onService(name, SERVICE_QUERY_STATUS, [&](SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) {
      return GetLastError();
    }
    // Windows also has paused and continuing states, which scm::State does not name; they come
    // through as unnamed values. On failure `state` is left untouched.
    state = static_cast<scm::State>(status.dwCurrentState);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

std::uint32_t WindowsScmLayer::queryCommandLine(const std::string& name, std::string& commandLine) {
  return onService(name, SERVICE_QUERY_CONFIG, [&](SC_HANDLE service) {
    DWORD needed = 0;
    // Expected to fail: with no buffer it only tells how many bytes the structure and its strings
    // take.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    // 64-bit elements align the buffer for the structure's pointers. The division rounds down and
    // 1 is added, so it is never too small: 100 bytes needed give 13 elements, 104 bytes.
    std::vector<std::uint64_t> buffer(needed / sizeof(std::uint64_t) + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config,
                             static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &needed)) {
      return GetLastError();
    }
    // The string lies inside `buffer`, so it is copied out before the buffer goes.
    commandLine = config->lpBinaryPathName != nullptr ? narrow(config->lpBinaryPathName) : "";
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

std::uint32_t WindowsScmLayer::sendControl(const std::string& name, scm::Control control) {
  // Stopping needs SERVICE_STOP and PARAMCHANGE needs SERVICE_PAUSE_CONTINUE; both are requested
  // whichever control is sent.
  return onService(name, SERVICE_STOP | SERVICE_PAUSE_CONTINUE, [&](SC_HANDLE service) {
    SERVICE_STATUS status{};
    return result(ControlService(service, static_cast<DWORD>(control), &status));
  });
}

std::uint32_t WindowsScmLayer::grantAccess(const std::filesystem::path& path,
                                           const std::vector<AccessGrant>& grants) {
  // The entries only point at these SIDs, so they are freed at the very end, after the new list
  // has been built.
  std::vector<PSID> sids;
  std::vector<EXPLICIT_ACCESSW> entries;
  DWORD error = ERROR_SUCCESS;
  for (const auto& grant : grants) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(wide(grant.sid).c_str(), &sid)) {
      error = GetLastError();
      // All SIDs are converted before the path is touched: one malformed SID leaves its access
      // list unchanged.
      break;
    }
    sids.push_back(sid);
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = accessMask(grant.access);
    // Adds to what the account already has; existing entries of other accounts stay, because the
    // new list is built from `current`.
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = inheritance(grant.appliesTo);
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    // With TRUSTEE_IS_SID this field carries the SID's pointer, not a name.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    entries.push_back(entry);
  }
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL updated = nullptr;
  std::wstring name = path.wstring();
  if (error == ERROR_SUCCESS) {
    error = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &current, nullptr, &descriptor);
  }
  if (error == ERROR_SUCCESS) {
    error = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), current, &updated);
  }
  if (error == ERROR_SUCCESS) {
    // Entries meant for what lies in the folder reach what is there already too.
    error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, updated, nullptr);
  }
  // Reached on success and failure alike; LocalFree accepts null for whatever was not allocated.
  // `current` points into `descriptor` and must not be freed on its own.
  LocalFree(updated);
  LocalFree(descriptor);
  for (PSID sid : sids) {
    LocalFree(sid);
  }
  return error;
}

std::uint32_t WindowsScmLayer::addEventSource(const std::string& name,
                                              const std::filesystem::path& program) {
  HKEY key = nullptr;
  const std::wstring subkey = EVENT_SOURCES + wide(name);
  // Opens the key if it exists, so registering again overwrites its values. Registry calls return
  // their error code directly, so result() is not used.
  DWORD error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) {
    return error;
  }
  const std::wstring file = program.wstring();
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  error = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                         reinterpret_cast<const BYTE*>(file.c_str()),
                         static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (error == ERROR_SUCCESS) {
    error = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  RegCloseKey(key);
  return error;
}

std::uint32_t WindowsScmLayer::removeEventSource(const std::string& name) {
  // Gives FILE_NOT_FOUND if no such source is registered.
  return RegDeleteKeyW(HKEY_LOCAL_MACHINE, (EVENT_SOURCES + wide(name)).c_str());
}

std::filesystem::path WindowsScmLayer::programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and the buffer's full size returned, so only a smaller
    // length is complete; otherwise the buffer doubles, 260 to 520 and on. A failed call returns 0
    // and so gives an empty path.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::uint32_t WindowsScmLayer::sha1(const std::vector<std::uint8_t>& bytes, Sha1& digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
  if (status < 0) {
    // An NTSTATUS is not a Windows error code that errorText could word, so every failure becomes
    // this one code.
    return ERROR_NOT_SUPPORTED;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (status >= 0) {
    status =
        BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
    if (status >= 0) {
      // The length passed must be exactly the hash's, 20 bytes for SHA-1. `digest` is meaningful
      // only if ERROR_SUCCESS is returned.
      status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return status < 0 ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS;
}

std::string WindowsScmLayer::errorText(std::uint32_t code) {
  return std::system_category().message(static_cast<int>(code));
}

void WindowsScmLayer::sleep(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(time);
}
