# Shared part of the MinGW-w64 toolchain files, for CMAKE_SYSTEM_PROCESSOR: the -posix
# compilers, and the static Qt Core kit for the target.
set(mingwTriplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwTriplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTriplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTriplet}-windres)

set(qtKitTarget ${mingwTriplet})
include(${CMAKE_CURRENT_LIST_DIR}/qt-kit.cmake)

set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriplet} "${qtKitPrefix}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
