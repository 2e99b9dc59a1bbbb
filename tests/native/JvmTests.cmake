# The native libraries called from a real JVM. The caller classes and the tests are compiled at
# test time; every run has -Xcheck:jni, so any misuse of the JNI shows as a failure.
set(jdk_bin "${PITWARDEN_JDK_HOME}/bin")
set(jvm_dir "${CMAKE_CURRENT_SOURCE_DIR}/jvm")
set(variant_dir "${CMAKE_CURRENT_SOURCE_DIR}/jvm-variant")
set(classes "${CMAKE_CURRENT_BINARY_DIR}/jvm-classes")
set(variant_classes "${CMAKE_CURRENT_BINARY_DIR}/jvm-variant-classes")
set(shared_sources
  ${jvm_dir}/com/belmik/osbridge/OsbridgeException.java
  ${jvm_dir}/Check.java
  ${jvm_dir}/Directories.java
  ${jvm_dir}/LinkFile.java)

add_test(NAME native.jvm.compile
  COMMAND ${jdk_bin}/javac -encoding UTF-8 -Xlint:all -Werror -d ${classes}
    ${shared_sources}
    ${jvm_dir}/com/belmik/osbridge/Pathmark.java
    ${jvm_dir}/com/belmik/osbridge/Osbridge.java
    ${jvm_dir}/PathmarkTests.java
    ${jvm_dir}/OsbridgeTests.java)
add_test(NAME native.jvm.compileVariants
  COMMAND ${jdk_bin}/javac -encoding UTF-8 -Xlint:all -Werror -d ${variant_classes}
    ${shared_sources}
    ${variant_dir}/com/belmik/osbridge/Pathmark.java
    ${variant_dir}/com/belmik/osbridge/Osbridge.java
    ${variant_dir}/VariantTests.java)
set_tests_properties(native.jvm.compile native.jvm.compileVariants PROPERTIES
  LABELS jvm FIXTURES_SETUP jvm_classes)

set(library_path "$<TARGET_FILE_DIR:pathmark>:$<TARGET_FILE_DIR:osbridge>")
# File names outside ASCII need a UTF-8 locale in the JVM.
set(jvm_environment "LC_ALL=C.UTF-8")

function(pitwarden_jvm_test name classpath)
  add_test(NAME ${name}
    COMMAND ${jdk_bin}/java -Xcheck:jni -Djava.library.path=${library_path} -cp ${classpath}
      ${ARGN})
  set_tests_properties(${name} PROPERTIES
    LABELS jvm
    FIXTURES_REQUIRED jvm_classes
    ENVIRONMENT "${jvm_environment}"
    FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method")
endfunction()

find_program(PITWARDEN_LNKINFO lnkinfo)
if(NOT PITWARDEN_LNKINFO)
  set(PITWARDEN_LNKINFO "lnkinfo-not-found")
endif()

foreach(group roundTrip update composedPath lengthLimit unreadable noFolder foreignText subclass
              threads)
  pitwarden_jvm_test(native.jvm.pathmark.${group} ${classes} PathmarkTests ${group})
endforeach()
pitwarden_jvm_test(native.jvm.pathmark.lnkinfo ${classes} PathmarkTests lnkinfo
  ${PITWARDEN_LNKINFO})
pitwarden_jvm_test(native.jvm.pathmark.missingField ${variant_classes} VariantTests missingField)

# WINDIR cases: a directory outside ASCII, unset, empty, and the two lengths at the 260-byte
# buffer: 259 bytes fit with their NUL, 260 do not.
string(REPEAT "w" 258 name_258)
set(windir_259 "/${name_258}")
set(windir_260 "/${name_258}w")
set(windir_cases
  "text|WINDIR=/srv/wïndows|=/srv/wïndows|=/srv/wïndows/system32"
  "unset|WINDIR=unset:|!203|!203"
  "empty|WINDIR=set:|!203|!203"
  "259bytes|WINDIR=set:${windir_259}|=${windir_259}|!122"
  "260bytes|WINDIR=set:${windir_260}|!122|!122")
foreach(case IN LISTS windir_cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 label)
  list(GET parts 1 windir)
  list(GET parts 2 windows)
  list(GET parts 3 system)
  if(windir MATCHES "^WINDIR=(unset|set):")
    set(modification "${windir}")
  else()
    string(REPLACE "WINDIR=" "WINDIR=set:" modification "${windir}")
  endif()
  pitwarden_jvm_test(native.jvm.osbridge.${label} ${classes} OsbridgeTests "${windows}" "${system}")
  pitwarden_jvm_test(native.jvm.osbridge.static.${label} ${variant_classes} VariantTests
    staticDirectories "${windows}" "${system}")
  set_property(TEST native.jvm.osbridge.${label} native.jvm.osbridge.static.${label}
    PROPERTY ENVIRONMENT_MODIFICATION "${modification}")
endforeach()
