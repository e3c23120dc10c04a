include(${CMAKE_CURRENT_LIST_DIR}/VemoraSigning.cmake)

# vemora_add_ui_module(<target> <source>...)
#
# Builds a Vemora UI module: a loadable module named ui_main.dll (on every platform), to be
# placed in the bin directory beside Vemora.exe. It links Vemora::Module, which brings the
# entry points' header <vemora/ui_module.h>. A Windows module is signed when the build is
# given a certificate (see VemoraSigning.cmake).
function(vemora_add_ui_module target)
    add_library(${target} MODULE ${ARGN})
    target_link_libraries(${target} PRIVATE Vemora::Module)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ui_main SUFFIX .dll)
    if(MINGW)
        # Vemora.exe carries its runtimes inside; so does the module, and it needs no DLL
        # of the toolchain's beside it.
        target_link_options(${target} PRIVATE -static)
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Without GNU-unique symbols the module is really unloaded when the launcher is done.
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
    vemora_sign(${target})
endfunction()
