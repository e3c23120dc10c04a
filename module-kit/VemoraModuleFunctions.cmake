include(${CMAKE_CURRENT_LIST_DIR}/VemoraSigning.cmake)
set(_vemoraModuleDirectory ${CMAKE_CURRENT_LIST_DIR})

# vemora_add_ui_module(<target> [NO_UNICODE] <source>...)
#
# Builds a Vemora UI module: a loadable module named ui_main.dll (on every platform), to be
# placed in the bin directory beside Vemora.exe. It links Vemora::Module, which brings the
# entry points' header <vemora/entry_points.h>. A Windows module is compiled with UNICODE and
# _UNICODE defined, as qmake compiles Qt applications (the Windows API's wide functions and
# TCHAR as wchar_t), unless NO_UNICODE is given. A Windows module is signed when the build is
# given a certificate (see VemoraSigning.cmake).
#
# The build also lays out a runnable application with it, <target>-application/ in the
# current binary directory: the kit's launcher (Vemora::Launcher) and the module as
# bin/ui_main.dll (the target <target>_application, part of "all").
function(vemora_add_ui_module target)
    cmake_parse_arguments(PARSE_ARGV 1 module "NO_UNICODE" "" "")
    add_library(${target} MODULE ${module_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE Vemora::Module)
    if(WIN32 AND NOT module_NO_UNICODE)
        target_compile_definitions(${target} PRIVATE UNICODE _UNICODE)
    endif()
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ui_main SUFFIX .dll)
    if(MINGW)
        # Vemora.exe carries its runtimes inside; so does the module, and it needs no DLL
        # of the toolchain's beside it, unless it shares its Qt's (vemora_deploy_qt).
        target_link_options(${target} PRIVATE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:VEMORA_SHARED_RUNTIME>>>:-static>)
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

# vemora_deploy_qt(<target> [TRANSLATIONS <language>...] [PLUGINS <plugin>...] [EXCLUDE_PLUGINS <plugin>...]
#                  [DIRECTORIES <directory>...] [DLLS <file>...] [QML_IMPORTS <module directory>...])
#
# Makes <target>, a module that uses Qt (found with find_package(Qt5 ...)), ready for
# <vemora/qt_application.h>, and puts what it needs of its Qt into the bin directory of its
# application (see vemora_add_ui_module), as windeployqt does for an application:
# - builds in the module's own qt.conf (qt/qt.conf here), which its Qt reads rather than
#   one beside the launcher: Qt's prefix and plugins are bin, its translations
#   bin/translations;
# - for each Qt module the target links (itself, or through another, a static library's
#   $<LINK_ONLY:...> links included), the plugins that Qt's CMake package lists for it
#   (Qt5<Module>_PLUGINS), under bin/<plugin type>/: of the
#   platform plugins the launcher's platform's (windows; xcb, and offscreen for a
#   display-less run; none for a module without Qt Gui), and those of the types an
#   application uses (image formats, icon engines, styles, print support, SQL drivers,
#   network bearers). PLUGINS adds others, and
#   EXCLUDE_PLUGINS leaves some out, by their imported targets (Qt5::QMinimalIntegrationPlugin);
# - on Windows, every DLL that the module and those plugins import, followed to the end (the
#   Qt DLLs, the toolchain's C and C++ runtimes, the module's own libraries and what they
#   import), looked for in Qt's bin directory, the toolchain's runtime directories (those
#   copied without their debugging sections), the directories of the module's own shared
#   libraries, the DIRECTORIES given, and those of the imported UNKNOWN and SHARED libraries
#   it links (the directory of the file, and for an import library its ../bin). DLLS are
#   copied into bin too, and followed likewise. The system's DLLs (those the toolchain has
#   an import library for) stay out; any other that is found nowhere stops the build,
#   naming it and what imports it;
# - Qt's translations of the TRANSLATIONS languages (zh_CN, ...), into bin/translations,
#   from Qt's translations directory: qtbase_<language>.qm and, where Qt has it,
#   qt_<language>.qm with the catalogues it refers to;
# - the QML modules of Qt's that QML_IMPORTS names, by their directories under Qt's QML
#   directory (QtQuick.2, QtQuick/Window.2, ...), into bin/qml, where a QML engine confined
#   with <vemora/qml_engine.h> imports from.
# A Windows module whose Qt Network loads OpenSSL when it first needs it (a Qt configured
# with -openssl-runtime) is refused: that Qt loads OpenSSL by full path, from the launcher's
# directory first, then from every directory on PATH, and so from wherever the user running
# the launcher put a library of that name. A Qt with Windows' own TLS (-schannel, the Qt GUI
# kit) or one linked to OpenSSL (-openssl-linked; its OpenSSL DLLs are deployed into bin
# with the rest) is not.
# Nothing goes beside the launcher. A module of a shared-runtime Qt links the same runtime.
# A Windows module's build that signs the module (see VemoraSigning.cmake) signs these copies
# too. Call it once the target links its Qt (it reads what the target links at the end of
# the directory).
function(vemora_deploy_qt target)
    cmake_parse_arguments(PARSE_ARGV 1 deploy "" "" "TRANSLATIONS;PLUGINS;EXCLUDE_PLUGINS;DIRECTORIES;DLLS;QML_IMPORTS")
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
    if(MINGW)
        # One C++ runtime with its Qt's, so that exceptions cross between them.
        set_target_properties(${target} PROPERTIES VEMORA_SHARED_RUNTIME ON)
    endif()
    set_target_properties(${target} PROPERTIES VEMORA_DEPLOY_TRANSLATIONS "${deploy_TRANSLATIONS}"
        VEMORA_DEPLOY_PLUGINS "${deploy_PLUGINS}" VEMORA_DEPLOY_EXCLUDE_PLUGINS "${deploy_EXCLUDE_PLUGINS}"
        VEMORA_DEPLOY_DIRECTORIES "${deploy_DIRECTORIES}" VEMORA_DEPLOY_DLLS "${deploy_DLLS}"
        VEMORA_DEPLOY_QML_IMPORTS "${deploy_QML_IMPORTS}")
    # (A deferred call's arguments are read when it runs: the target's name goes in now.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _vemora_deploy_qt_files [[${target}]])")
endfunction()

# What the target links, itself or through the libraries it links (static ones in between
# included, whose own links are $<LINK_ONLY:...>): the Qt modules (Core, Gui, ...) in
# <modules>, and in <directories> where the DLLs of its imported UNKNOWN and SHARED libraries
# may lie (a DLL itself names its directory; an import library, its own and ../bin).
function(_vemora_linked_libraries target modules directories)
    set(qtModules "")
    set(dllDirectories "")
    set(seen "")
    get_target_property(pending ${target} LINK_LIBRARIES)
    while(pending)
        list(POP_FRONT pending item)
        while(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
            set(item "${CMAKE_MATCH_1}")
        endwhile()
        if(NOT TARGET "${item}" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${item}")
        if(item MATCHES "^Qt5::(.+)$")
            list(APPEND qtModules ${CMAKE_MATCH_1})
        endif()
        get_target_property(type "${item}" TYPE)
        get_target_property(imported "${item}" IMPORTED)
        if(imported AND type MATCHES "^(UNKNOWN|SHARED)_LIBRARY$" AND NOT item MATCHES "^Qt5::")
            foreach(property IN ITEMS IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION IMPORTED_IMPLIB_RELEASE IMPORTED_IMPLIB)
                get_target_property(file "${item}" ${property})
                if(NOT file)
                    continue()
                endif()
                cmake_path(GET file PARENT_PATH directory)
                list(APPEND dllDirectories "${directory}")
                if(NOT file MATCHES "\\.[Dd][Ll][Ll]$")
                    cmake_path(APPEND directory .. bin)
                    cmake_path(NORMAL_PATH directory)
                    list(APPEND dllDirectories "${directory}")
                endif()
            endforeach()
        endif()
        get_target_property(interface "${item}" INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND pending ${interface})
        endif()
    endwhile()
    list(REMOVE_DUPLICATES qtModules)
    list(REMOVE_DUPLICATES dllDirectories)
    set(${modules} ${qtModules} PARENT_SCOPE)
    set(${directories} ${dllDirectories} PARENT_SCOPE)
endfunction()

# The catalogues that a Qt translation file (.qm) refers to, by name without .qm: the
# dependencies block (tag 0x96) of its blocks after the 16-byte magic number, each name a
# big-endian 32-bit byte count and UTF-16BE characters.
function(_vemora_catalogue_dependencies file output)
    file(READ "${file}" content HEX)
    string(LENGTH "${content}" length)
    set(names "")
    set(position 32)
    while(position LESS length)
        string(SUBSTRING "${content}" ${position} 2 tag)
        math(EXPR sizePosition "${position} + 2")
        string(SUBSTRING "${content}" ${sizePosition} 8 size)
        math(EXPR size "0x${size}")
        math(EXPR data "${position} + 10")
        math(EXPR position "${data} + 2 * ${size}")
        if(NOT tag STREQUAL "96")
            continue()
        endif()
        while(data LESS position)
            string(SUBSTRING "${content}" ${data} 8 bytes)
            math(EXPR bytes "0x${bytes}")
            math(EXPR data "${data} + 8")
            set(name "")
            math(EXPR end "${data} + 2 * ${bytes}")
            while(data LESS end)
                string(SUBSTRING "${content}" ${data} 4 character)
                math(EXPR character "0x${character}")
                string(ASCII ${character} character)
                string(APPEND name "${character}")
                math(EXPR data "${data} + 4")
            endwhile()
            list(APPEND names "${name}")
        endwhile()
    endwhile()
    set(${output} ${names} PARENT_SCOPE)
endfunction()

# Stops the build where the Qt Network the target links loads OpenSSL at run time: its
# configuration header says OpenSSL is in (no QT_NO_OPENSSL) but not linked (no
# QT_LINKED_OPENSSL).
function(_vemora_refuse_openssl_at_run_time target)
    get_target_property(directories Qt5::Network INTERFACE_INCLUDE_DIRECTORIES)
    foreach(directory IN LISTS directories)
        if(EXISTS "${directory}/qtnetwork-config.h")
            file(READ "${directory}/qtnetwork-config.h" configuration)
            if(NOT configuration MATCHES "#define QT_NO_OPENSSL" AND NOT configuration MATCHES "#define QT_LINKED_OPENSSL")
                message(FATAL_ERROR "vemora_deploy_qt(${target}): this Qt's Network loads OpenSSL at run time "
                    "(a Qt configured with -openssl-runtime). It would load OpenSSL by full path from the "
                    "launcher's directory and from every directory on PATH before bin, which puts whatever "
                    "library of that name a user leaves there into the elevated process. Use a Qt with "
                    "Windows' own TLS (configured with -schannel, as the Qt GUI kit is) or one linked to "
                    "OpenSSL (-openssl-linked), whose OpenSSL DLLs are then deployed into bin.")
            endif()
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "vemora_deploy_qt(${target}): no qtnetwork-config.h in ${directories}, "
        "which says how this Qt's Network does TLS")
endfunction()

function(_vemora_deploy_qt_files target)
    get_target_property(application ${target} VEMORA_APPLICATION)
    get_target_property(translations ${target} VEMORA_DEPLOY_TRANSLATIONS)
    get_target_property(added ${target} VEMORA_DEPLOY_PLUGINS)
    get_target_property(excluded ${target} VEMORA_DEPLOY_EXCLUDE_PLUGINS)
    get_target_property(searched ${target} VEMORA_DEPLOY_DIRECTORIES)
    get_target_property(named ${target} VEMORA_DEPLOY_DLLS)
    get_target_property(qmlImports ${target} VEMORA_DEPLOY_QML_IMPORTS)
    if(WIN32)
        set(platformPlugins Qt5::QWindowsIntegrationPlugin)
    else()
        set(platformPlugins Qt5::QXcbIntegrationPlugin Qt5::QOffscreenIntegrationPlugin)
    endif()
    set(applicationPluginTypes imageformats iconengines styles printsupport sqldrivers bearer)

    _vemora_linked_libraries(${target} modules importedDirectories)
    if(WIN32 AND "Network" IN_LIST modules)
        _vemora_refuse_openssl_at_run_time(${target})
    endif()
    set(plugins ${added})
    foreach(module IN LISTS modules)
        foreach(plugin IN LISTS Qt5${module}_PLUGINS)
            get_target_property(type ${plugin} QT_PLUGIN_TYPE)
            if(plugin IN_LIST platformPlugins OR type IN_LIST applicationPluginTypes)
                list(APPEND plugins ${plugin})
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES plugins)
    if(excluded)
        list(REMOVE_ITEM plugins ${excluded})
    endif()
    set(files "")
    set(platformPluginFound FALSE)
    foreach(plugin IN LISTS plugins)
        if(NOT TARGET ${plugin})
            message(FATAL_ERROR "vemora_deploy_qt(${target}): ${plugin} is no plugin of this Qt")
        endif()
        # A Qt's CMake package can list the plugins of packages that are not installed (a
        # Linux distribution's SQL drivers, say): those are not there to deploy.
        get_target_property(file ${plugin} IMPORTED_LOCATION_RELEASE)
        if(NOT file)
            get_target_property(file ${plugin} IMPORTED_LOCATION)
        endif()
        if(NOT EXISTS "${file}")
            if(plugin IN_LIST added)
                message(FATAL_ERROR "vemora_deploy_qt(${target}): ${plugin}'s file ${file} does not exist")
            endif()
            continue()
        endif()
        get_target_property(type ${plugin} QT_PLUGIN_TYPE)
        string(APPEND files "${type}\t${file}\n")
        if(plugin IN_LIST platformPlugins)
            set(platformPluginFound TRUE)
        endif()
    endforeach()
    if(NOT platformPluginFound AND "Gui" IN_LIST modules)
        message(FATAL_ERROR "vemora_deploy_qt(${target}): this Qt has no platform plugin for the launcher's platform")
    endif()

    # Qt's translations of the languages asked for.
    get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
    if(translations)
        execute_process(COMMAND "${qmake}" -query QT_INSTALL_TRANSLATIONS OUTPUT_VARIABLE translationsDirectory
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        foreach(language IN LISTS translations)
            set(catalogue "${translationsDirectory}/qtbase_${language}.qm")
            if(NOT EXISTS "${catalogue}")
                message(FATAL_ERROR "vemora_deploy_qt(${target}): Qt has no translation into ${language}: "
                    "no ${catalogue}")
            endif()
            string(APPEND files "translations\t${catalogue}\n")
            # Qt's catalogue of all its modules, which applications load as qt_<language>, and
            # the catalogues it refers to (Qt loads it only with every one of them).
            set(catalogue "${translationsDirectory}/qt_${language}.qm")
            if(EXISTS "${catalogue}")
                _vemora_catalogue_dependencies("${catalogue}" dependencies)
                foreach(dependency IN LISTS dependencies)
                    set(dependency "${translationsDirectory}/${dependency}.qm")
                    if(NOT EXISTS "${dependency}")
                        message(FATAL_ERROR "vemora_deploy_qt(${target}): ${catalogue} refers to ${dependency}, "
                            "which is not there")
                    endif()
                    if(NOT dependency MATCHES "/qtbase_[^/]*$")
                        string(APPEND files "translations\t${dependency}\n")
                    endif()
                endforeach()
                string(APPEND files "translations\t${catalogue}\n")
            endif()
        endforeach()
    endif()

    # Qt's QML modules asked for, each directory with all it holds.
    if(qmlImports)
        execute_process(COMMAND "${qmake}" -query QT_INSTALL_QML OUTPUT_VARIABLE qmlDirectory
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        foreach(import IN LISTS qmlImports)
            if(NOT EXISTS "${qmlDirectory}/${import}/qmldir")
                message(FATAL_ERROR "vemora_deploy_qt(${target}): Qt has no QML module ${import}: "
                    "no ${qmlDirectory}/${import}/qmldir")
            endif()
            file(GLOB_RECURSE importFiles LIST_DIRECTORIES false RELATIVE "${qmlDirectory}" "${qmlDirectory}/${import}/*")
            foreach(file IN LISTS importFiles)
                cmake_path(GET file PARENT_PATH directory)
                string(APPEND files "qml/${directory}\t${qmlDirectory}/${file}\n")
            endforeach()
        endforeach()
    endif()

    foreach(file IN LISTS named)
        cmake_path(ABSOLUTE_PATH file)
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "vemora_deploy_qt(${target}): the DLL ${file} does not exist")
        endif()
        string(APPEND files ".\t${file}\n")
    endforeach()

    set(options "")
    if(WIN32)
        # Where the DLLs the module and its plugins import are looked for: Qt's own, the
        # toolchain's runtime directories, and those of the module's own shared libraries.
        # The toolchain's runtime DLLs go without their debugging sections (libstdc++ is five
        # times its size with them).
        set(toolchainDirectories "")
        foreach(runtime IN ITEMS libstdc++-6.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE found
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(IS_ABSOLUTE "${found}")
                cmake_path(GET found PARENT_PATH directory)
                cmake_path(NORMAL_PATH directory)
                list(APPEND toolchainDirectories "strip\t${directory}")
            endif()
        endforeach()
        # Then the directories named (DIRECTORIES), and where the imported libraries lie.
        set(otherDirectories "")
        foreach(directory IN LISTS searched importedDirectories)
            cmake_path(ABSOLUTE_PATH directory)
            list(APPEND otherDirectories "keep\t${directory}")
        endforeach()
        set(dlls $<TARGET_RUNTIME_DLLS:${target}>)
        set(searchList ${CMAKE_CURRENT_BINARY_DIR}/${target}-qt-search-directories.txt)
        file(GENERATE OUTPUT ${searchList} CONTENT "keep\t$<TARGET_FILE_DIR:Qt5::Core>
$<JOIN:${toolchainDirectories},\n>
$<$<BOOL:${dlls}>:besides\t$<JOIN:${dlls},\nbesides\t>\n>$<JOIN:${otherDirectories},\n>
")
        set(options -D SEARCH=${searchList} -D OBJDUMP=${CMAKE_OBJDUMP} -D STRIP=${CMAKE_STRIP}
                    -D COMPILER=${CMAKE_CXX_COMPILER})
    endif()
    set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}-qt-deployment.txt)
    file(GENERATE OUTPUT ${list} CONTENT "${files}")
    add_custom_command(TARGET ${target}_application POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D FILES=${list} -D BIN=${application}/bin ${options} -D SIGN_FILE=${VEMORA_SIGN_FILE}
                -P ${_vemoraModuleDirectory}/VemoraDeployFiles.cmake
        COMMENT "Deploying Qt into ${target}-application/bin" VERBATIM)
endfunction()
