include(${CMAKE_CURRENT_LIST_DIR}/VemoraSigning.cmake)
set(_vemoraModuleDirectory ${CMAKE_CURRENT_LIST_DIR})

# vemora_add_ui_module(<target> <source>...)
#
# Builds a Vemora UI module: a loadable module named ui_main.dll (on every platform), to be
# placed in the bin directory beside Vemora.exe. It links Vemora::Module, which brings the
# entry points' header <vemora/ui_module.h>. A Windows module is signed when the build is
# given a certificate (see VemoraSigning.cmake).
#
# The build also lays out a runnable application with it, <target>-application/ in the
# current binary directory: the kit's launcher (Vemora::Launcher) and the module as
# bin/ui_main.dll (the target <target>_application, part of "all").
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

    set(application ${CMAKE_CURRENT_BINARY_DIR}/${target}-application)
    set(launcher ${application}/Vemora${CMAKE_EXECUTABLE_SUFFIX})
    add_custom_command(OUTPUT ${launcher} ${application}/bin/ui_main.dll
        COMMAND ${CMAKE_COMMAND} -E make_directory ${application}/bin
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Vemora::Launcher> ${launcher}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${application}/bin/ui_main.dll
        DEPENDS ${target} $<TARGET_FILE:Vemora::Launcher>
        COMMENT "Laying out ${target}-application" VERBATIM)
    add_custom_target(${target}_application ALL DEPENDS ${launcher} ${application}/bin/ui_main.dll)
    set_target_properties(${target} PROPERTIES VEMORA_APPLICATION ${application})
endfunction()

# vemora_add_module_test(<name> MODULE <target> [ARGS <argument>...] [EXPECT_EXIT <status>])
#
# A CTest test that starts the launcher of <target>'s application (see vemora_add_ui_module)
# with these arguments, through CMAKE_CROSSCOMPILING_EMULATOR when cross-compiling (wine
# for Windows, told not to offer Mono and Gecko), and passes when its exit status is
# EXPECT_EXIT (default 0). A shell sees the status's low 8 bits, and so does the test: -1,
# the launcher's own failure, is 255.
function(vemora_add_module_test name)
    cmake_parse_arguments(PARSE_ARGV 1 test "" "MODULE;EXPECT_EXIT" "ARGS")
    if(NOT test_MODULE)
        message(FATAL_ERROR "vemora_add_module_test(${name}): MODULE <target> is required")
    endif()
    if(NOT DEFINED test_EXPECT_EXIT)
        set(test_EXPECT_EXIT 0)
    endif()
    get_target_property(application ${test_MODULE} VEMORA_APPLICATION)
    set(command "")
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR ITEMS "${application}/Vemora${CMAKE_EXECUTABLE_SUFFIX}" ${test_ARGS})
        string(APPEND command " [==[${word}]==]")
    endforeach()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.vemora-test.cmake)
    file(GENERATE OUTPUT ${script} CONTENT "execute_process(COMMAND${command} RESULT_VARIABLE status)
math(EXPR expected \"(${test_EXPECT_EXIT}) & 255\")
if(NOT status STREQUAL expected)
    message(FATAL_ERROR \"exit status \${status}, expected \${expected} (${test_EXPECT_EXIT})\")
endif()
")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -P ${script})
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        # Wine, making a new prefix, would offer to install Mono and Gecko in a window.
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT_MODIFICATION "WINEDLLOVERRIDES=string_prepend:mscoree,mshtml=\\;")
    endif()
endfunction()

# vemora_deploy_qt(<target>)
#
# Makes <target>, a module that uses Qt (found with find_package(Qt5 ...)), ready for
# <vemora/qt_application.h>, and puts what it needs of its Qt into the bin directory of its
# application (see vemora_add_ui_module), as windeployqt does for an application:
# - builds in the module's own qt.conf (qt/qt.conf here), which its Qt reads rather than
#   one beside the launcher: Qt's prefix and plugins are bin, its translations
#   bin/translations;
# - on Windows the Qt DLLs it links, and under bin/<plugin type>/ the platform plugins its Qt
#   has among those the launcher's platforms use (windows; xcb, and offscreen for a
#   display-less run), and the Windows style.
# vemora::QtApplication (<vemora/qt_application.h>) makes the module's application object
# with bin as Qt's only plugin path. Nothing goes beside the launcher. A Windows module's
# build that signs the module (see VemoraSigning.cmake) signs these copies too.
function(vemora_deploy_qt target)
    if(NOT COMMAND qt5_add_resources)
        message(FATAL_ERROR "vemora_deploy_qt(${target}): find the module's Qt first, with find_package(Qt5 ...)")
    endif()
    set(resources ${CMAKE_CURRENT_BINARY_DIR}/${target}-qt.qrc)
    file(CONFIGURE OUTPUT ${resources} CONTENT [[<!DOCTYPE RCC>
<RCC version="1.0">
  <qresource prefix="/qt/etc">
    <file alias="qt.conf">${_vemoraModuleDirectory}/qt/qt.conf</file>
  </qresource>
</RCC>
]])
    qt5_add_resources(qtConfiguration ${resources})
    target_sources(${target} PRIVATE ${qtConfiguration})
    get_target_property(application ${target} VEMORA_APPLICATION)
    set(files "")
    foreach(plugin IN ITEMS Qt5::QWindowsIntegrationPlugin Qt5::QWindowsVistaStylePlugin
                            Qt5::QXcbIntegrationPlugin Qt5::QOffscreenIntegrationPlugin)
        if(TARGET ${plugin})
            get_target_property(type ${plugin} QT_PLUGIN_TYPE)
            string(APPEND files "${type}\t$<TARGET_FILE:${plugin}>\n")
        endif()
    endforeach()
    if(NOT files)
        message(FATAL_ERROR "vemora_deploy_qt(${target}): this Qt has no platform plugin for the launcher's platform")
    endif()
    if(WIN32)
        set(dlls $<TARGET_RUNTIME_DLLS:${target}>)
        string(APPEND files "$<$<BOOL:${dlls}>:.\t$<JOIN:${dlls},\n.\t>\n>")
    endif()
    set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}-qt-deployment.txt)
    file(GENERATE OUTPUT ${list} CONTENT "${files}")
    add_custom_command(TARGET ${target}_application POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D FILES=${list} -D BIN=${application}/bin -D SIGN_FILE=${VEMORA_SIGN_FILE}
                -P ${_vemoraModuleDirectory}/VemoraDeployFiles.cmake
        COMMENT "Deploying Qt into ${target}-application/bin" VERBATIM)
endfunction()
