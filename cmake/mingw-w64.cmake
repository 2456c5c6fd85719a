# Cross-builds the Windows programs (64-bit) on Debian with MinGW-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix flavour of the compiler is the one with std::thread and
# std::mutex; its runtime is linked in statically, so the programs import
# system DLLs only and run from a bare folder. Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRENNIC_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRENNIC_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENNIC_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BRENNIC_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRENNIC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only packages of the build machine (nlohmann/json) serve both.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(BRENNIC_WINE NAMES wine wine64)
if(BRENNIC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRENNIC_WINE})
endif()
