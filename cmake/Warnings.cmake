# Every target of ours builds with the same strict warnings and no warning is tolerated.
function(pitwarden_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
