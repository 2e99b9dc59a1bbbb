// A test program for the checks of the Windows service under Wine, whose sc.exe has no
// "control" and no "qc":
//   service-probe paramchange NAME   sends SERVICE_CONTROL_PARAMCHANGE, as sc control NAME
//                                    paramchange does; prints "sent" or the error code
//   service-probe config NAME        prints the service's configuration, one "key: value" a
//                                    line: start (the start type), command, account, description
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int paramChange(const char* name) {
  const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service =
      manager != nullptr ? OpenServiceA(manager, name, SERVICE_PAUSE_CONTINUE) : nullptr;
  SERVICE_STATUS status{};
  const bool sent =
      service != nullptr && ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status) != FALSE;
  const DWORD error = GetLastError();
  if (sent) {
    std::printf("sent\n");
  } else {
    std::printf("error %lu\n", error);
  }
  return sent ? 0 : 1;
}

int config(const char* name) {
  const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service =
      manager != nullptr ? OpenServiceA(manager, name, SERVICE_QUERY_CONFIG) : nullptr;
  if (service == nullptr) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  DWORD needed = 0;
  QueryServiceConfigA(service, nullptr, 0, &needed);
  std::vector<char> buffer(needed + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (!QueryServiceConfigA(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  std::printf("start: %lu\ncommand: %s\naccount: %s\n", config->dwStartType,
              config->lpBinaryPathName, config->lpServiceStartName);
  needed = 0;
  QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<char> described(needed + 1);
  auto* description = reinterpret_cast<SERVICE_DESCRIPTIONA*>(described.data());
  if (QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION,
                           reinterpret_cast<BYTE*>(described.data()),
                           static_cast<DWORD>(described.size()), &needed) &&
      description->lpDescription != nullptr) {
    std::printf("description: %s\n", description->lpDescription);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "paramchange") == 0) {
    return paramChange(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "config") == 0) {
    return config(argv[2]);
  }
  std::fprintf(stderr, "usage: service-probe paramchange|config NAME\n");
  return 2;
}
