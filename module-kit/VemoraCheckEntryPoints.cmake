# Stops a UI module's build where the module does not export both entry points by their exact
# names (a Qt application's main() kept, a definition without VEMORA_UI_MODULE_EXPORT): the
# launcher would load it and end with -1, and nothing at run time names what is missing. And
# warns where a module of Qt Gui (or Widgets, or Quick) makes its application object otherwise than with
# vemora::QtApplication (whose texts it would hold): its Qt would then take plugins and
# settings from wherever the user points it.
#
#   cmake -D MODULE=<ui_main.dll> -D OBJDUMP=<objdump> -D FORMAT=pe|elf [-D UNCHECKED=1] -P VemoraCheckEntryPoints.cmake
cmake_minimum_required(VERSION 3.25)
if(UNCHECKED)
    return()
endif()
if(FORMAT STREQUAL "pe")
    # The export table: "[   0] runMain", one name a line.
    set(listing -p)
    set(exported "\\] +NAME\n")
else()
    # The dynamic symbols: a defined function's line ends with its name.
    set(listing -T)
    set(exported "[ \t]\\.text[ \t][^\n]*[ \t]NAME\n")
endif()
execute_process(COMMAND ${OBJDUMP} ${listing} ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${MODULE}")
endif()
set(missing "")
foreach(entryPoint IN ITEMS setPluginPath runMain)
    string(REPLACE NAME ${entryPoint} pattern "${exported}")
    if(NOT symbols MATCHES "${pattern}")
        list(APPEND missing ${entryPoint})
    endif()
endforeach()
if(missing)
    list(JOIN missing " and " names)
    message(FATAL_ERROR "${MODULE} does not export ${names}, which the launcher calls: define "
        "VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring& path) and "
        "VEMORA_UI_MODULE_EXPORT int runMain(int argc, char* argv[]) (<vemora/entry_points.h>); "
        "a UI module has no main().")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers)
if(headers MATCHES "(DLL Name: |NEEDED +)(lib)?Qt[56](Gui|Widgets|Quick)")
    file(STRINGS ${MODULE} madeByTheKit LIMIT_COUNT 1 REGEX "vemora::QtApplication: ")
    if(NOT madeByTheKit)
        message(WARNING "${MODULE} links Qt Gui but makes no vemora::QtApplication: make the application object "
            "with vemora::QtApplication<QApplication> (<vemora/qt_application.h>), or its Qt takes plugins and "
            "settings from wherever the user who starts it points it.")
    endif()
endif()
