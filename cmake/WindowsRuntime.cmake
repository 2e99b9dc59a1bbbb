# Checks that run the Windows builds under Wine. Each goes through
# tests/support/windows_runtime.py, which gives it Wine's loader for its architecture in
# PITWARDEN_WINE and the shared prefix in WINEPREFIX, or reports it skipped, with the reason,
# where that architecture cannot run (no Wine, or no 32-bit programs on this machine). One
# probe, run first, finds out which.
set(PITWARDEN_WINDOWS_RUNTIME ${PROJECT_SOURCE_DIR}/tests/support/windows_runtime.py)
set(PITWARDEN_WINDOWS_RUNTIME_STATE ${PROJECT_BINARY_DIR}/windows-runtime.json)

# The probe, added once. It tries each build's trivial probe program; an architecture whose
# build folder is not known is reported as such.
function(pitwarden_add_windows_runtime_probe)
  get_property(added GLOBAL PROPERTY pitwarden_windows_runtime_probe)
  if(added)
    return()
  endif()
  set_property(GLOBAL PROPERTY pitwarden_windows_runtime_probe TRUE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(programs)
  if(PITWARDEN_WIN64_DIR)
    list(APPEND programs --x86_64 ${PITWARDEN_WIN64_DIR}/tests/launcher/launcher-probe.exe)
  endif()
  if(PITWARDEN_WIN32_DIR)
    list(APPEND programs --i686 ${PITWARDEN_WIN32_DIR}/tests/launcher/launcher-probe.exe)
  endif()
  add_test(NAME windows.runtime.probe
    COMMAND Python3::Interpreter ${PITWARDEN_WINDOWS_RUNTIME} probe
            ${PITWARDEN_WINDOWS_RUNTIME_STATE} ${programs})
  set_tests_properties(windows.runtime.probe PROPERTIES
    LABELS wine FIXTURES_SETUP windows_runtime TIMEOUT 900)
endfunction()

# pitwarden_add_windows_check(NAME arch COMMAND...): a check that runs programs of the `arch`
# build (x86_64, i686, or any) under Wine.
function(pitwarden_add_windows_check name arch)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  pitwarden_add_windows_runtime_probe()
  add_test(NAME ${name}
    COMMAND Python3::Interpreter ${PITWARDEN_WINDOWS_RUNTIME} run
            ${PITWARDEN_WINDOWS_RUNTIME_STATE} ${arch} -- ${ARGN})
  set_tests_properties(${name} PROPERTIES
    LABELS wine FIXTURES_REQUIRED windows_runtime SKIP_RETURN_CODE 77)
endfunction()
