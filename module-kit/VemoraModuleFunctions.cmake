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
    # Both entry points, by their exact names, or the build stops saying which is missing
    # (unless the target's VEMORA_ENTRY_POINTS_UNCHECKED is true: a stand-in module that lacks
    # them on purpose).
    if(WIN32)
        set(format pe)
    else()
        set(format elf)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D MODULE=$<TARGET_FILE:${target}> -D OBJDUMP=${CMAKE_OBJDUMP} -D FORMAT=${format}
            -D UNCHECKED=$<BOOL:$<TARGET_PROPERTY:VEMORA_ENTRY_POINTS_UNCHECKED>>
            -P ${_vemoraModuleDirectory}/VemoraCheckEntryPoints.cmake
        VERBATIM)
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
# - deploys with VemoraDeployQt.cmake, the kit's deployment for CMake and qmake alike, which
#   says what goes into bin: for the Qt modules the target links (itself, or through another,
#   a static library's $<LINK_ONLY:...> links included) and imports, their plugins of the
#   types an application uses, Qt's translations of the TRANSLATIONS languages (zh_CN, ...),
#   the QML modules of Qt's that QML_IMPORTS names, the DLLS, and on Windows every DLL they
#   all import, looked for in Qt's, the toolchain's, the directories of the module's own
#   shared libraries, the DIRECTORIES given, and those of the imported UNKNOWN and SHARED
#   libraries and the library files it links (the directory of the file, and for an import
#   library its ../bin).
#   PLUGINS adds plugins, and EXCLUDE_PLUGINS leaves some out, by their imported targets
#   (Qt5::QMinimalIntegrationPlugin).
# A module of a shared-runtime Qt links the same runtime. A Windows module's build that signs
# the module (see VemoraSigning.cmake) signs these copies too. Call it once the target links
# its Qt (it reads what the target links at the end of the directory).
function(vemora_deploy_qt target)
    cmake_parse_arguments(PARSE_ARGV 1 deploy "" "" "TRANSLATIONS;PLUGINS;EXCLUDE_PLUGINS;DIRECTORIES;DLLS;QML_IMPORTS")
    if(NOT COMMAND qt5_add_resources)
        message(FATAL_ERROR "vemora_deploy_qt(${target}): find the module's Qt first, with find_package(Qt5 ...)")
    endif()
    _vemora_check_qt_platform(${target})
    qt5_add_resources(qtConfiguration ${_vemoraModuleDirectory}/qt/qt.qrc)
    target_sources(${target} PRIVATE ${qtConfiguration})
    if(MINGW)
        # One C++ runtime with its Qt's, so that exceptions cross between them.
        set_target_properties(${target} PROPERTIES VEMORA_SHARED_RUNTIME ON)
    endif()
    # (Relative paths are the calling directory's; a generator expression stays as it is.)
    foreach(paths IN ITEMS deploy_DIRECTORIES deploy_DLLS)
        set(absolute "")
        foreach(path IN LISTS ${paths})
            if(NOT IS_ABSOLUTE "${path}" AND NOT path MATCHES "^\\$<")
                set(path "${CMAKE_CURRENT_SOURCE_DIR}/${path}")
            endif()
            list(APPEND absolute "${path}")
        endforeach()
        set(${paths} ${absolute})
    endforeach()
    set_target_properties(${target} PROPERTIES VEMORA_DEPLOY_TRANSLATIONS "${deploy_TRANSLATIONS}"
        VEMORA_DEPLOY_PLUGINS "${deploy_PLUGINS}" VEMORA_DEPLOY_EXCLUDE_PLUGINS "${deploy_EXCLUDE_PLUGINS}"
        VEMORA_DEPLOY_DIRECTORIES "${deploy_DIRECTORIES}" VEMORA_DEPLOY_DLLS "${deploy_DLLS}"
        VEMORA_DEPLOY_QML_IMPORTS "${deploy_QML_IMPORTS}")
    # (A deferred call's arguments are read when it runs: the target's name goes in now.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _vemora_deploy_qt_files [[${target}]])")
endfunction()

# A Qt of another platform or architecture than the module's would fail only at the link, with
# a screen of undefined references: the build stops now, saying what the Qt is for.
function(_vemora_check_qt_platform target)
    if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(platform "32-bit Windows")
        set(format "pei?-(bigobj-)?i386")
    elseif(WIN32)
        set(platform "64-bit Windows")
        set(format "pei?-(bigobj-)?x86-64")
    else()
        set(platform "Linux x86_64")
        set(format "elf64-x86-64")
    endif()
    get_target_property(qtCore Qt5::Core LOCATION)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -f ${qtCore} OUTPUT_VARIABLE headers ERROR_QUIET)
    string(REGEX MATCH "file format ([^\n]+)" found "${headers}")
    if(NOT found)
        set(found "not one: ${CMAKE_OBJDUMP} reads no file format in it")
    endif()
    if(NOT found MATCHES "^file format ${format}$")
        message(FATAL_ERROR "vemora_deploy_qt(${target}): the module is built for ${platform}, and its Qt "
            "(${qtCore}) is ${found}: put a Qt for ${platform} in CMAKE_PREFIX_PATH")
    endif()
endfunction()

# Appends to <directories> where the DLL of a library file lies: a DLL names its directory; an
# import library, its own and ../bin.
function(_vemora_dll_directories_of file directories)
    cmake_path(GET file PARENT_PATH directory)
    set(found ${${directories}} "${directory}")
    if(NOT file MATCHES "\\.[Dd][Ll][Ll]$")
        cmake_path(APPEND directory .. bin)
        cmake_path(NORMAL_PATH directory)
        list(APPEND found "${directory}")
    endif()
    set(${directories} ${found} PARENT_SCOPE)
endfunction()

# What the target links, itself or through the libraries it links (static ones in between
# included, whose own links are $<LINK_ONLY:...>): the Qt modules in <modules>, by qmake's
# names (core, gui, ...), and in <directories> where the DLLs of its own shared libraries and
# of its imported UNKNOWN and SHARED libraries may lie (a DLL itself names its directory; an
# import library, its own and ../bin).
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
        if(NOT TARGET "${item}")
            # A library by its path, as find_library gives one: its DLL lies beside it, or for an
            # import library in ../bin.
            if(IS_ABSOLUTE "${item}" AND EXISTS "${item}")
                _vemora_dll_directories_of("${item}" dllDirectories)
            endif()
            continue()
        endif()
        if(item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${item}")
        get_target_property(type "${item}" TYPE)
        get_target_property(imported "${item}" IMPORTED)
        if(item MATCHES "^Qt5::(.+)$")
            string(TOLOWER "${CMAKE_MATCH_1}" module)
            list(APPEND qtModules ${module})
        elseif(imported AND type MATCHES "^(UNKNOWN|SHARED)_LIBRARY$")
            foreach(property IN ITEMS IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION IMPORTED_IMPLIB_RELEASE IMPORTED_IMPLIB)
                get_target_property(file "${item}" ${property})
                if(file)
                    _vemora_dll_directories_of("${file}" dllDirectories)
                endif()
            endforeach()
        elseif(type STREQUAL "SHARED_LIBRARY")
            list(APPEND dllDirectories "$<TARGET_FILE_DIR:${item}>")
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

# The files of the plugins named by their imported targets, in <output>.
function(_vemora_plugin_files target plugins output)
    set(files "")
    foreach(plugin IN LISTS plugins)
        if(NOT TARGET ${plugin})
            message(FATAL_ERROR "vemora_deploy_qt(${target}): ${plugin} is no plugin of this Qt")
        endif()
        get_target_property(file ${plugin} IMPORTED_LOCATION_RELEASE)
        if(NOT file)
            get_target_property(file ${plugin} IMPORTED_LOCATION)
        endif()
        list(APPEND files "${file}")
    endforeach()
    set(${output} ${files} PARENT_SCOPE)
endfunction()

function(_vemora_deploy_qt_files target)
    get_target_property(application ${target} VEMORA_APPLICATION)
    _vemora_linked_libraries(${target} QT_MODULES libraryDirectories)
    get_target_property(DIRECTORIES ${target} VEMORA_DEPLOY_DIRECTORIES)
    list(APPEND DIRECTORIES ${libraryDirectories})
    get_target_property(plugins ${target} VEMORA_DEPLOY_PLUGINS)
    _vemora_plugin_files(${target} "${plugins}" PLUGINS)
    get_target_property(plugins ${target} VEMORA_DEPLOY_EXCLUDE_PLUGINS)
    _vemora_plugin_files(${target} "${plugins}" EXCLUDE_PLUGINS)
    foreach(option IN ITEMS TRANSLATIONS DLLS QML_IMPORTS)
        get_target_property(${option} ${target} VEMORA_DEPLOY_${option})
    endforeach()
    set(options "")
    foreach(option IN ITEMS QT_MODULES PLUGINS EXCLUDE_PLUGINS DIRECTORIES TRANSLATIONS DLLS QML_IMPORTS)
        string(REPLACE ";" "$<SEMICOLON>" value "${${option}}")  # (each list one argument)
        list(APPEND options "-D${option}=${value}")
    endforeach()
    get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
    add_custom_command(TARGET ${target}_application POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D BIN=${application}/bin -D QMAKE=${qmake} -D OBJDUMP=${CMAKE_OBJDUMP}
                -D COMPILER=${CMAKE_CXX_COMPILER} -D STRIP=${CMAKE_STRIP} ${options} -D SIGN_FILE=${VEMORA_SIGN_FILE}
                -P ${_vemoraModuleDirectory}/VemoraDeployQt.cmake
        COMMENT "Deploying Qt into ${target}-application/bin" VERBATIM)
endfunction()
