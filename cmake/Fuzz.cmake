# BRENNIC_FUZZ: the fuzz targets of fuzz/ under libFuzzer, with everything
# they reach compiled for it (coverage for libFuzzer to follow, and
# AddressSanitizer and UndefinedBehaviorSanitizer to turn a quiet fault into
# a finding). Only clang has libFuzzer, and Debian ships its runtime apart
# (libclang-rt-14-dev): both are looked for, and without them the build
# goes on without the targets. The replay of the corpus is built either way.
set(BRENNIC_FUZZ_ENABLED OFF)
if(BRENNIC_FUZZ)
  include(CheckCXXSourceCompiles)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "BRENNIC_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++); "
                    "${CMAKE_CXX_COMPILER_ID} has no libFuzzer: no fuzz targets")
  else()
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
    set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer,address,undefined")
    check_cxx_source_compiles([[
      #include <cstddef>
      #include <cstdint>
      extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
    ]] BRENNIC_LIBFUZZER_LINKS)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(BRENNIC_LIBFUZZER_LINKS)
      set(BRENNIC_FUZZ_ENABLED ON)
      # Every library, not the targets alone: a fault is mostly in what they
      # call. A sanitizer's report ends the run, as a failed check does.
      set(BRENNIC_FUZZ_FLAGS "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
      string(APPEND CMAKE_CXX_FLAGS " ${BRENNIC_FUZZ_FLAGS}")
      string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")
    else()
      message(WARNING "-fsanitize=fuzzer does not link (on Debian 12 libFuzzer is in "
                      "libclang-rt-14-dev): no fuzz targets")
    endif()
  endif()
endif()
