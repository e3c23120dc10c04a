# Puts what a UI module needs of its Qt into its application's bin directory, as windeployqt
# does for an application. vemora_deploy_qt (CMake) and vemora.pri (qmake) run it once the
# module is laid out as <bin>/ui_main.dll:
#
#   cmake -D BIN=<bin> -D QMAKE=<the module's Qt's qmake> -D OBJDUMP=<objdump>
#         [-D COMPILER=<c++> -D STRIP=<strip>]                        (a Windows module)
#         [-D QT_MODULES=<module>...] [-D TRANSLATIONS=<language>...]
#         [-D PLUGINS=<file>...] [-D EXCLUDE_PLUGINS=<file>...]
#         [-D DIRECTORIES=<directory>...] [-D DLLS=<file>...] [-D QML_IMPORTS=<directory>...]
#         [-D SIGN_FILE=<signing script>] -P VemoraDeployQt.cmake
#
# (each list separated by ;). The Qt modules the module uses are those QT_MODULES names
# (qmake's names: core, gui, widgets, ...), those it imports, and what they depend on; on
# Windows also those any DLL deployed imports. Into bin go:
# - the plugins of those modules' plugin types, under bin/<plugin type>/: of the platform plugins the launcher's platform's
#   (windows; xcb, and offscreen for a display-less run), and those of the types an
#   application uses (image formats, icon engines, styles, print support, SQL drivers,
#   network bearers); PLUGINS (files in Qt's plugin directory) adds others, EXCLUDE_PLUGINS
#   leaves some out. A module that uses Qt Gui and finds no platform plugin stops here;
# - Qt's translations of the TRANSLATIONS languages (zh_CN, ...), into bin/translations:
#   qtbase_<language>.qm and, where Qt has it, qt_<language>.qm with the catalogues it
#   refers to;
# - Qt's QML modules that QML_IMPORTS names by their directories under Qt's QML directory
#   (QtQuick.2, QtQuick/Window.2, ...), whole, into bin/qml;
# - DLLS, into bin;
# - on Windows, every DLL that the module and the files deployed import, followed to the end
#   (the Qt DLLs, the toolchain's C and C++ runtimes, the module's own libraries and what
#   they import), from the first of these that has it: Qt's DLL directory, the toolchain's
#   runtime directories (copied without their debugging sections: libstdc++ is five times
#   its size with them), then DIRECTORIES. The system's DLLs (those the toolchain has an
#   import library for) stay out; any other found nowhere stops the deployment, naming it,
#   what imports it, and DIRECTORIES and DLLS.
# A Windows module whose Qt Network loads OpenSSL when it first needs it (a Qt configured with
# -openssl-runtime) is refused: that Qt loads OpenSSL by full path, from the launcher's
# directory first, then from every directory on PATH, and so from wherever the user running
# the launcher put a library of that name. Nothing goes beside the launcher. Each DLL copied
# is signed when a signing script is given.

cmake_minimum_required(VERSION 3.25)

function(fail)
    string(CONCAT message ${ARGN})
    message(FATAL_ERROR "vemora deploy: ${message}")
endfunction()

foreach(path IN ITEMS QT_INSTALL_BINS QT_INSTALL_PLUGINS QT_INSTALL_TRANSLATIONS QT_INSTALL_QML
                      QT_INSTALL_HEADERS QT_HOST_DATA)
    execute_process(COMMAND "${QMAKE}" -query ${path} OUTPUT_VARIABLE ${path} OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The DLLs or shared libraries a library imports, by lower-case name (Windows' names know no
# case), in <output>; whether it is a Windows image in <output>_windows.
function(read_imports library output)
    execute_process(COMMAND "${OBJDUMP}" -p "${library}" OUTPUT_VARIABLE headers RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("${OBJDUMP} cannot read ${library}")
    endif()
    string(REGEX MATCHALL "(DLL Name:|NEEDED) +[^\n]+" lines "${headers}")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^(DLL Name:|NEEDED) +" "" name "${line}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" name)
        list(APPEND names "${name}")
    endforeach()
    set(${output} ${names} PARENT_SCOPE)
    if(headers MATCHES "file format pei?-")
        set(${output}_windows TRUE PARENT_SCOPE)
    else()
        set(${output}_windows FALSE PARENT_SCOPE)
    endif()
endfunction()

# Copies the file into the directory under bin (with "strip", without its debugging
# sections); the copy's path in <output>.
function(deploy file directory output)
    cmake_path(APPEND BIN "${directory}" OUTPUT_VARIABLE destination)
    cmake_path(NORMAL_PATH destination)
    file(MAKE_DIRECTORY "${destination}")
    cmake_path(GET file FILENAME name)
    cmake_path(APPEND destination "${name}" OUTPUT_VARIABLE copy)
    if(ARGC GREATER 3 AND ARGV3 STREQUAL "strip")
        execute_process(COMMAND "${STRIP}" --strip-debug -o "${copy}" "${file}" COMMAND_ERROR_IS_FATAL ANY)
    else()
        file(COPY "${file}" DESTINATION "${destination}")
    endif()
    if(SIGN_FILE AND name MATCHES "\\.[Dd][Ll][Ll]$")  # (a translation carries no signature)
        execute_process(COMMAND "${SIGN_FILE}" "${copy}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(${output} "${copy}" PARENT_SCOPE)
endfunction()

# Qt's modules, from its qmake module files: for each (core, gui, ...) its library's name
# (Qt5Gui), the modules it depends on and its plugin types.
file(GLOB moduleFiles "${QT_HOST_DATA}/mkspecs/modules/qt_lib_*.pri")
foreach(moduleFile IN LISTS moduleFiles)
    file(STRINGS "${moduleFile}" lines REGEX "^QT\\.[A-Za-z0-9_]+\\.(module|depends|plugin_types) *=")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^QT\\.([A-Za-z0-9_]+)\\.([a-z_]+) *=(.*)$" line "${line}")
        set(module ${CMAKE_MATCH_1})
        set(key ${CMAKE_MATCH_2})
        string(STRIP "${CMAKE_MATCH_3}" value)
        string(REGEX REPLACE " +" ";" value "${value}")
        set("qt_${module}_${key}" "${value}")
        if(key STREQUAL "module" AND value)
            string(TOLOWER "${value}" library)
            set("module_of_${library}" "${module}")
        endif()
    endforeach()
endforeach()
if(NOT moduleFiles)
    fail("no Qt module files (qt_lib_*.pri) in ${QT_HOST_DATA}/mkspecs/modules")
endif()

# The Qt module of an imported library (qt5gui.dll, qt5guid.dll, libqt5gui.so.5) in <output>,
# empty for another library; whether it is a debugging build's in <output>_debug.
function(qt_module_of import output)
    string(REGEX REPLACE "^lib|\\.dll$|\\.so(\\.[0-9]+)*$" "" library "${import}")
    set(debug FALSE)
    if(NOT DEFINED "module_of_${library}" AND library MATCHES "^(.+)d$" AND DEFINED "module_of_${CMAKE_MATCH_1}")
        set(library "${CMAKE_MATCH_1}")
        set(debug TRUE)
    endif()
    set(${output} "${module_of_${library}}" PARENT_SCOPE)
    set(${output}_debug ${debug} PARENT_SCOPE)
endfunction()

# Windows: what the directories hold, by lower-case name: the first directory's file of a
# name wins.
set(searched "")
function(offer directory treatment)
    if(directory IN_LIST searched)
        return()
    endif()
    set(searched ${searched} "${directory}" PARENT_SCOPE)
    file(GLOB found LIST_DIRECTORIES false "${directory}/*.[Dd][Ll][Ll]")
    foreach(path IN LISTS found)
        cmake_path(GET path FILENAME name)
        string(TOLOWER "${name}" name)
        if(NOT DEFINED "offered_${name}")
            set("offered_${name}" "${path}" PARENT_SCOPE)
            set("treatment_${name}" ${treatment} PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

read_imports("${BIN}/ui_main.dll" moduleImports)
set(windows ${moduleImports_windows})
if(windows)
    offer("${QT_INSTALL_BINS}" keep)
    foreach(runtime IN ITEMS libstdc++-6.dll libwinpthread-1.dll)
        execute_process(COMMAND "${COMPILER}" -print-file-name=${runtime} OUTPUT_VARIABLE found
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(IS_ABSOLUTE "${found}")
            cmake_path(GET found PARENT_PATH directory)
            cmake_path(NORMAL_PATH directory)
            offer("${directory}" strip)
        endif()
    endforeach()
    foreach(directory IN LISTS DIRECTORIES)
        cmake_path(ABSOLUTE_PATH directory NORMALIZE)
        offer("${directory}" keep)
    endforeach()
endif()

# Windows: deploys every DLL the libraries import, followed to the end, from where they are
# offered, and adds the Qt modules they import to usedModules.
set(usedModules ${QT_MODULES})
list(TRANSFORM usedModules REPLACE "-" "_")
set(debugQt FALSE)
set(seen ui_main.dll)
set(missing "")
macro(follow_imports)
    set(pending ${ARGN})
    while(pending)
        list(POP_FRONT pending library)
        read_imports("${library}" imports)
        cmake_path(GET library FILENAME importer)
        foreach(name IN LISTS imports)
            qt_module_of("${name}" module)
            if(module)
                list(APPEND usedModules ${module})
                if(module_debug)
                    set(debugQt TRUE)
                endif()
            endif()
            if(NOT windows OR name IN_LIST seen)
                continue()
            endif()
            list(APPEND seen "${name}")
            if(DEFINED "offered_${name}")
                deploy("${offered_${name}}" . copy ${treatment_${name}})
                list(APPEND pending "${copy}")
                continue()
            endif()
            # The system's: the API sets, and what the toolchain links against (lib<name>.a).
            string(REGEX REPLACE "\\.[^.]*$" "" base "${name}")
            execute_process(COMMAND "${COMPILER}" -print-file-name=lib${base}.a OUTPUT_VARIABLE importLibrary
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT name MATCHES "^(api|ext)-ms-" AND NOT IS_ABSOLUTE "${importLibrary}")
                list(APPEND missing "${name}, imported by ${importer}")
            endif()
        endforeach()
    endwhile()
endmacro()

# The files named, Qt's translations and QML modules, and what they all import.
set(libraries "${BIN}/ui_main.dll")
foreach(file IN LISTS DLLS)
    if(NOT EXISTS "${file}")
        fail("the DLL ${file} does not exist")
    endif()
    deploy("${file}" . copy)
    list(APPEND libraries "${copy}")
endforeach()

# The catalogues that a Qt translation file (.qm) refers to, by name without .qm: the
# dependencies block (tag 0x96) of its blocks after the 16-byte magic number, each name a
# big-endian 32-bit byte count and UTF-16BE characters.
function(catalogue_dependencies file output)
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

foreach(language IN LISTS TRANSLATIONS)
    set(catalogue "${QT_INSTALL_TRANSLATIONS}/qtbase_${language}.qm")
    if(NOT EXISTS "${catalogue}")
        fail("Qt has no translation into ${language}: no ${catalogue}")
    endif()
    deploy("${catalogue}" translations copy)
    # Qt's catalogue of all its modules, which applications load as qt_<language>, and the
    # catalogues it refers to (Qt loads it only with every one of them).
    set(catalogue "${QT_INSTALL_TRANSLATIONS}/qt_${language}.qm")
    if(EXISTS "${catalogue}")
        catalogue_dependencies("${catalogue}" dependencies)
        foreach(dependency IN LISTS dependencies)
            set(dependency "${QT_INSTALL_TRANSLATIONS}/${dependency}.qm")
            if(NOT EXISTS "${dependency}")
                fail("${catalogue} refers to ${dependency}, which is not there")
            endif()
            deploy("${dependency}" translations copy)
        endforeach()
        deploy("${catalogue}" translations copy)
    endif()
endforeach()

foreach(import IN LISTS QML_IMPORTS)
    if(NOT EXISTS "${QT_INSTALL_QML}/${import}/qmldir")
        fail("Qt has no QML module ${import}: no ${QT_INSTALL_QML}/${import}/qmldir")
    endif()
    file(GLOB_RECURSE importFiles LIST_DIRECTORIES false RELATIVE "${QT_INSTALL_QML}" "${QT_INSTALL_QML}/${import}/*")
    foreach(file IN LISTS importFiles)
        cmake_path(GET file PARENT_PATH directory)
        deploy("${QT_INSTALL_QML}/${file}" "qml/${directory}" copy)
        if(copy MATCHES "\\.[Dd][Ll][Ll]$")
            list(APPEND libraries "${copy}")
        endif()
    endforeach()
endforeach()

follow_imports(${libraries})

# The modules used, with all they depend on.
macro(add_dependencies_of_used_modules)
    set(pending ${usedModules})
    set(usedModules "")
    while(pending)
        list(POP_FRONT pending module)
        if(NOT module IN_LIST usedModules AND DEFINED "qt_${module}_module")
            list(APPEND usedModules ${module})
            list(APPEND pending ${qt_${module}_depends})
        endif()
    endwhile()
endmacro()
add_dependencies_of_used_modules()

# The plugins: of each type the modules used have, the files of the build (release or
# debugging) the module's Qt is, under the names Qt gives them on this platform.
if(windows)
    set(platformPlugins qwindows)
    set(pluginPattern "^(.+)\\.dll$")
else()
    set(platformPlugins qxcb qoffscreen)
    set(pluginPattern "^lib(.+)\\.so$")
endif()
set(applicationPluginTypes imageformats iconengines styles printsupport sqldrivers bearer)
set(pluginTypes "")
foreach(module IN LISTS usedModules)
    foreach(type IN LISTS qt_${module}_plugin_types)
        if(type STREQUAL "platforms" OR type IN_LIST applicationPluginTypes)
            list(APPEND pluginTypes ${type})
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES pluginTypes)
set(plugins "")
foreach(type IN LISTS pluginTypes)
    file(GLOB files LIST_DIRECTORIES false "${QT_INSTALL_PLUGINS}/${type}/*")
    foreach(file IN LISTS files)
        cmake_path(GET file FILENAME name)
        if(NOT name MATCHES "${pluginPattern}")
            continue()
        endif()
        set(stem "${CMAKE_MATCH_1}")
        # A Qt for Windows with both builds names the debugging one's plugins <name>d.
        if(windows AND stem MATCHES "^(.+)d$" AND EXISTS "${QT_INSTALL_PLUGINS}/${type}/${CMAKE_MATCH_1}.dll")
            set(stem "${CMAKE_MATCH_1}")
            set(debugPlugin TRUE)
        elseif(windows AND EXISTS "${QT_INSTALL_PLUGINS}/${type}/${stem}d.dll")
            set(debugPlugin FALSE)
        else()
            set(debugPlugin ${debugQt})
        endif()
        if(NOT debugPlugin STREQUAL debugQt OR (type STREQUAL "platforms" AND NOT stem IN_LIST platformPlugins))
            continue()
        endif()
        list(APPEND plugins "${file}")
    endforeach()
endforeach()
foreach(file IN LISTS PLUGINS)
    if(NOT EXISTS "${file}")
        fail("the plugin ${file} does not exist")
    endif()
    list(APPEND plugins "${file}")
endforeach()
# Left out by type and name, wherever the list names the plugin's directory from.
set(excluded "")
foreach(file IN LISTS EXCLUDE_PLUGINS)
    cmake_path(GET file PARENT_PATH directory)
    cmake_path(GET directory FILENAME type)
    cmake_path(GET file FILENAME name)
    list(APPEND excluded "${type}/${name}")
endforeach()
set(platformPluginDeployed FALSE)
set(pluginCopies "")
foreach(file IN LISTS plugins)
    cmake_path(GET file PARENT_PATH directory)
    cmake_path(GET directory FILENAME type)
    cmake_path(GET file FILENAME name)
    if("${type}/${name}" IN_LIST excluded)
        continue()
    endif()
    deploy("${file}" "${type}" copy)
    list(APPEND pluginCopies "${copy}")
    if(type STREQUAL "platforms")
        set(platformPluginDeployed TRUE)
    endif()
endforeach()
if(NOT platformPluginDeployed AND "gui" IN_LIST usedModules)
    fail("this Qt has no platform plugin for the launcher's platform (${platformPlugins} in "
        "${QT_INSTALL_PLUGINS}/platforms)")
endif()
follow_imports(${pluginCopies})
add_dependencies_of_used_modules()

if(windows AND "network" IN_LIST usedModules)
    # Qt Network's configuration says whether OpenSSL is in (no QT_NO_OPENSSL) but not linked
    # (no QT_LINKED_OPENSSL).
    set(header "${QT_INSTALL_HEADERS}/QtNetwork/qtnetwork-config.h")
    if(NOT EXISTS "${header}")
        fail("no ${header}, which says how this Qt's Network does TLS")
    endif()
    file(READ "${header}" configuration)
    if(NOT configuration MATCHES "#define QT_NO_OPENSSL" AND NOT configuration MATCHES "#define QT_LINKED_OPENSSL")
        fail("this Qt's Network loads OpenSSL at run time (a Qt configured with -openssl-runtime). "
            "It would load OpenSSL by full path from the launcher's directory and from every directory on "
            "PATH before bin, which puts whatever library of that name a user leaves there into the "
            "elevated process. Use a Qt with Windows' own TLS (configured with -schannel, as the Qt GUI kit "
            "is) or one linked to OpenSSL (-openssl-linked), whose OpenSSL DLLs are then deployed into bin.")
    endif()
endif()

if(missing)
    list(JOIN missing "\n  " missing)
    list(JOIN searched "\n  " searched)
    fail("DLLs that are found nowhere:\n  ${missing}\nLooked for in:\n  ${searched}\n"
        "Name the directory that holds them with vemora_deploy_qt(<target> DIRECTORIES <directory>), or the "
        "files themselves with DLLS <file> (in a qmake project, VEMORA_DIRECTORIES or VEMORA_DLLS).")
endif()
