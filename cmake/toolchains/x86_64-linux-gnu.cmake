# Builds natively for x86_64 Linux with the system's compilers. The launcher links the
# static Qt Core kit, as the Windows builds do: the system's shared Qt Core would load ICU,
# glib and a dozen other libraries before main, all for one debug line. UI modules that
# use Qt link the system's Qt as usual.
set(qtKitTarget x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/qt-kit.cmake)
list(PREPEND CMAKE_PREFIX_PATH "${qtKitPrefix}")
