# Shared part of the MinGW-w64 toolchain files, for CMAKE_SYSTEM_PROCESSOR: the -posix
# compilers, and the static Qt Core kit that tools/build-qt-kit.sh makes for the target.
set(mingwTriplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwTriplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTriplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTriplet}-windres)

# The kit lives outside the checkout and is built the first time it is needed.
if(DEFINED ENV{VEMORA_QT_KITS})
    set(qtKitRoot "$ENV{VEMORA_QT_KITS}")
else()
    set(qtKitRoot "$ENV{HOME}/.cache/vemora-qt-kits")
endif()
if(NOT CMAKE_IN_TRY_COMPILE)
    execute_process(
        COMMAND "${CMAKE_CURRENT_LIST_DIR}/../../tools/build-qt-kit.sh" ${CMAKE_SYSTEM_PROCESSOR} "${qtKitRoot}"
        COMMAND_ERROR_IS_FATAL ANY)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriplet} "${qtKitRoot}/qt5-static-${mingwTriplet}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
