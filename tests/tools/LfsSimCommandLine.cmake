# lfs-sim's command line: --help (and -h) lists the options and the commands read from
# standard input and ends with status 0; an unknown option ends it with status 2, naming
# the option and pointing to --help.
foreach(option --help -h)
  execute_process(COMMAND ${PROGRAM} ${option} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 10)
  foreach(expected "--port N" "--password P" "--connection UCID:USERNAME:PLAYERNAME"
                   "say UCID TEXT" "click UCID CLICKID" "show UCID" "quit")
    string(FIND "${out}" "${expected}" at)
    if(NOT status EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "lfs-sim ${option}: status ${status}, no \"${expected}\" in:\n"
                          "${out}${err}")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND ${PROGRAM} --hlep RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 10)
string(FIND "${err}" "unknown option --hlep" named)
string(FIND "${err}" "lfs-sim --help" pointed)
if(NOT status EQUAL 2 OR named EQUAL -1 OR pointed EQUAL -1)
  message(FATAL_ERROR "lfs-sim --hlep: status ${status}, output:\n${out}${err}")
endif()
