# Turns a launcher template into the source of commandTemplate. Also used by scripts (cmake -P).

# Writes a source file that defines commandTemplate with the given template. The compiler rejects
# a template over 127 characters, so such a template fails the build.
function(pitwarden_launcher_template_source template output)
  string(REPLACE "\\" "\\\\" literal "${template}")
  string(REPLACE "\"" "\\\"" literal "${literal}")
  string(REPLACE "\n" "\\n" literal "${literal}")
  string(REPLACE "\r" "\\r" literal "${literal}")
  string(REPLACE "\t" "\\t" literal "${literal}")
  set(PITWARDEN_TEMPLATE_LITERAL "\"${literal}\"")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CommandTemplate.cpp.in ${output} @ONLY)
endfunction()
