# Cross-compiles for Windows with MinGW-w64's -posix compilers, as the launcher is built,
# for CMAKE_SYSTEM_PROCESSOR (i686 or x86_64). Packages, this kit and a module's own Qt for
# MinGW among them, are found through CMAKE_PREFIX_PATH as given; tests run the Windows
# programs under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(mingwTriplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwTriplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTriplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTriplet}-windres)

# Libraries, headers and packages for the target: in the MinGW-w64 sysroot and in the prefixes
# the author gives (CMAKE_PREFIX_PATH, as a setting or in the environment), each searched as a
# root of its own; never the build machine's system prefixes (/, /usr, /usr/local), not even
# when named as one. (Programs, such as Qt's host tools, are the build machine's.)
set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriplet})
set(_vemoraPrefixes ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
    string(REPLACE ":" ";" _vemoraEnvironmentPrefixes "$ENV{CMAKE_PREFIX_PATH}")
    list(APPEND _vemoraPrefixes ${_vemoraEnvironmentPrefixes})
endif()
foreach(_vemoraPrefix IN LISTS _vemoraPrefixes)
    cmake_path(ABSOLUTE_PATH _vemoraPrefix NORMALIZE)
    string(REGEX REPLACE "(.)/$" "\\1" _vemoraPrefix "${_vemoraPrefix}")
    if(NOT _vemoraPrefix MATCHES "^/(usr(/local)?)?$")
        list(APPEND CMAKE_FIND_ROOT_PATH "${_vemoraPrefix}")
    endif()
endforeach()
unset(_vemoraPrefix)
unset(_vemoraPrefixes)
unset(_vemoraEnvironmentPrefixes)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(EXISTS /usr/lib/wine/wine64)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
