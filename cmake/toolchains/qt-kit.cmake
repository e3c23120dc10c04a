# The static Qt Core kit that tools/build-qt-kit.sh makes for qtKitTarget. It lives outside
# the checkout and is built the first time it is needed; qtKitPrefix is where it is.
if(DEFINED ENV{VEMORA_QT_KITS})
    set(qtKitRoot "$ENV{VEMORA_QT_KITS}")
else()
    set(qtKitRoot "$ENV{HOME}/.cache/vemora-qt-kits")
endif()
set(qtKitPrefix "${qtKitRoot}/qt5-static-${qtKitTarget}")
if(NOT CMAKE_IN_TRY_COMPILE)
    execute_process(
        COMMAND "${CMAKE_CURRENT_LIST_DIR}/../../tools/build-qt-kit.sh" ${qtKitTarget} "${qtKitRoot}"
        COMMAND_ERROR_IS_FATAL ANY)
endif()
