# Checks that a template of 127 characters is stored byte for byte, quotes, backslashes, list
# separators and tokens included, and that one of 128 characters fails the build with a clear
# error. Run with -DCXX=<compiler> -DLAUNCHER_DIR=<launcher sources> -DWORK_DIR=<scratch folder>.
include(${LAUNCHER_DIR}/LauncherTemplate.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(start "\"\${app:path}\\x\";a;b\\\\c ")
string(LENGTH "${start}" start_length)
math(EXPR padding "127 - ${start_length}")
string(REPEAT "t" ${padding} tail)
set(fits "${start}${tail}")
set(too_long "${fits}u")

file(WRITE ${WORK_DIR}/print.cpp [=[
#include <cstdio>
#include <cstring>

#include "CommandTemplate.h"

// Prints the stored template and fails unless the rest of the field is zero-filled.
int main() {
  const char* field = pitwarden::launcher::commandTemplate;
  std::fputs(field, stdout);
  for (std::size_t i = std::strlen(field); i < pitwarden::launcher::kCommandTemplateSize; ++i) {
    if (field[i] != '\0') {
      return 1;
    }
  }
  return 0;
}
]=])

pitwarden_launcher_template_source("${fits}" ${WORK_DIR}/fits.cpp)
execute_process(
  COMMAND ${CXX} -std=c++20 -I${LAUNCHER_DIR} ${WORK_DIR}/fits.cpp ${WORK_DIR}/print.cpp
          -o ${WORK_DIR}/print
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a template of 127 characters does not build:\n${errors}")
endif()
execute_process(COMMAND ${WORK_DIR}/print RESULT_VARIABLE result OUTPUT_VARIABLE stored)
if(NOT result EQUAL 0 OR NOT stored STREQUAL fits)
  message(FATAL_ERROR "stored template differs:\n[${stored}]\nexpected\n[${fits}]")
endif()

pitwarden_launcher_template_source("${too_long}" ${WORK_DIR}/too_long.cpp)
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -I${LAUNCHER_DIR} ${WORK_DIR}/too_long.cpp
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "a template of 128 characters builds")
endif()
if(NOT errors MATCHES "the launcher's command template is longer than 127 characters")
  message(FATAL_ERROR "a template of 128 characters fails without saying why:\n${errors}")
endif()
message(STATUS "127 characters stored byte for byte; 128 characters fail the build")
