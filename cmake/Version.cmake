# The version a build carries: the release named in project() and where the sources stand in
# the repository's history, worked out at every build (a new commit needs no new configure) and
# written where only one small source file and the packages read it:
#
#   at a tag v<release>, with nothing changed        <release>
#   N commits after the tag v<release>               <release>+git<N>.g<commit>
#   no such tag yet (N commits since the first)      <release>~git<N>.g<commit>
#   files changed since the commit                   the above with .dirty (or +dirty) added
#   sources that are no git checkout                 <release>+nogit
#
# "~" sorts before the release and "+" after it, so each build of later sources has a higher
# version for dpkg than the one before, across the tag too. PITWARDEN_VERSION, when set, is
# taken as it stands (a second build with a higher version, for the package checks).
#
# Included by the build, it defines pitwarden_version_library(); run with cmake -P, it writes
# the files (SOURCE_DIR, RELEASE, OVERRIDE, TEMPLATE, SOURCE_OUT and TEXT_OUT are given).

if(CMAKE_SCRIPT_MODE_FILE)
  function(pitwarden_git out)
    execute_process(COMMAND git -C "${SOURCE_DIR}" ${ARGN}
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      set(${out} "${output}" PARENT_SCOPE)
    else()
      set(${out} "" PARENT_SCOPE)
    endif()
  endfunction()

  set(version "${RELEASE}+nogit")
  if(NOT "${OVERRIDE}" STREQUAL "")
    set(version "${OVERRIDE}")
  else()
    # Sources inside another repository (an unpacked archive in someone's checkout) are no
    # checkout of their own.
    pitwarden_git(top rev-parse --show-toplevel)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(NOT top STREQUAL "")
      file(REAL_PATH "${top}" top)
    endif()
    if(top STREQUAL source_real)
      pitwarden_git(commit rev-parse --short=7 HEAD)
      pitwarden_git(tag describe --tags --abbrev=0 --match "v${RELEASE}")
      if(tag STREQUAL "v${RELEASE}")
        pitwarden_git(count rev-list --count "${tag}..HEAD")
        if(count EQUAL 0)
          set(version "${RELEASE}")
        else()
          set(version "${RELEASE}+git${count}.g${commit}")
        endif()
      else()
        pitwarden_git(count rev-list --count HEAD)
        set(version "${RELEASE}~git${count}.g${commit}")
      endif()
      pitwarden_git(changes status --porcelain --untracked-files=no)
      if(NOT changes STREQUAL "")
        if(version STREQUAL RELEASE)
          string(APPEND version "+dirty")
        else()
          string(APPEND version ".dirty")
        endif()
      endif()
    endif()
  endif()

  set(PITWARDEN_VERSION_TEXT "${version}")
  # configure_file leaves a file alone when its contents stay the same: nothing is rebuilt.
  configure_file("${TEMPLATE}" "${SOURCE_OUT}" @ONLY)
  file(CONFIGURE OUTPUT "${TEXT_OUT}" CONTENT "${version}\n" @ONLY)
  return()
endif()

set(PITWARDEN_VERSION "" CACHE STRING
    "Version to build instead of the one worked out from the repository (empty: worked out)")

# Adds the library `target`, one source file made from `template` (@PITWARDEN_VERSION_TEXT@ is
# the version), and sets PITWARDEN_VERSION_FILE: a file holding the version, for the packages.
function(pitwarden_version_library target template)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(text ${PROJECT_BINARY_DIR}/version.txt)
  add_custom_target(${target}_info
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DRELEASE=${PROJECT_VERSION} -DOVERRIDE=${PITWARDEN_VERSION}
            -DTEMPLATE=${template} -DSOURCE_OUT=${source} -DTEXT_OUT=${text}
            -P ${PROJECT_SOURCE_DIR}/cmake/Version.cmake
    BYPRODUCTS ${source} ${text}
    COMMENT "Working out the version"
    VERBATIM)
  add_library(${target} STATIC ${source})
  add_dependencies(${target} ${target}_info)
  set(PITWARDEN_VERSION_FILE ${text} CACHE INTERNAL "The version of this build, once built")
endfunction()
