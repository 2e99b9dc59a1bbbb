# A fuzz tree instruments every target for libFuzzer's coverage feedback and builds it with
# AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz programs link libFuzzer itself,
# which brings their main. Undefined behaviour ends the run, so the fuzzer sees it as a crash.
#
# Where this tree cannot build the targets (not clang, or clang without its fuzzer runtime),
# PITWARDEN_FUZZ_READY is false and PITWARDEN_FUZZ_SKIP_REASON says why: the fuzz checks are
# then reported skipped with that reason.
if(NOT PITWARDEN_FUZZ)
  return()
endif()
if(PITWARDEN_ASAN OR PITWARDEN_TSAN)
  message(FATAL_ERROR "PITWARDEN_FUZZ brings its own sanitizers: leave PITWARDEN_ASAN and "
                      "PITWARDEN_TSAN off")
endif()

set(PITWARDEN_FUZZ_READY FALSE)
set(PITWARDEN_FUZZ_SKIP_REASON "")
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(pitwarden_clangxx clang++)
  if(pitwarden_clangxx)
    set(PITWARDEN_FUZZ_SKIP_REASON "the fuzz tree is built with ${CMAKE_CXX_COMPILER_ID}, not \
clang (configure it with CMAKE_CXX_COMPILER=clang++)")
  else()
    set(PITWARDEN_FUZZ_SKIP_REASON "clang is not installed (scripts/setup fuzz installs it)")
  endif()
else()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer,address,undefined)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
  ]] PITWARDEN_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(PITWARDEN_HAVE_LIBFUZZER)
    set(PITWARDEN_FUZZ_READY TRUE)
  else()
    set(PITWARDEN_FUZZ_SKIP_REASON
        "clang's libFuzzer runtime is not installed (scripts/setup fuzz installs it)")
  endif()
endif()

if(PITWARDEN_FUZZ_READY)
  # The code's assertions are on as well (the build type's NDEBUG is undone): the contracts they
  # state, such as the host's work running on its strand, are checked on every input.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -UNDEBUG)
  add_link_options(-fsanitize=address,undefined)
else()
  message(STATUS "Fuzz targets are not built: ${PITWARDEN_FUZZ_SKIP_REASON}")
endif()
