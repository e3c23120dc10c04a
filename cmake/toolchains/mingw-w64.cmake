# Shared part of the MinGW-w64 toolchain files, for CMAKE_SYSTEM_PROCESSOR: the module
# kit's (the -posix compilers, wine to run tests), and the static Qt Core kit for the target.
include(${CMAKE_CURRENT_LIST_DIR}/../../module-kit/toolchains/mingw-w64.cmake)

set(qtKitTarget ${mingwTriplet})
include(${CMAKE_CURRENT_LIST_DIR}/qt-kit.cmake)

# Qt is the kit's: packages only under the root paths, never the machine's own.
list(APPEND CMAKE_FIND_ROOT_PATH "${qtKitPrefix}")
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# This project's tests are Python scripts that start wine themselves; through an emulator
# CTest would start even the interpreter under wine.
unset(CMAKE_CROSSCOMPILING_EMULATOR)
