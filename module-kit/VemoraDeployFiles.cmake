# Run by vemora_deploy_qt as a module's application is laid out:
#   cmake -D FILES=<list> -D BIN=<bin>
#         [-D SEARCH=<list> -D OBJDUMP=<objdump> -D STRIP=<strip> -D COMPILER=<c++>]
#         [-D SIGN_FILE=<vemora-sign>] -P VemoraDeployFiles.cmake
# Each line of FILES is a directory under bin (. for bin itself), a tab and a file: the file
# is copied there. With SEARCH (Windows), a list of directories, one a line, each after
# "keep" or "strip" and a tab (or a file after "besides" and a tab, for its directory): every
# DLL that the module (bin/ui_main.dll) and the DLLs copied import, followed to the end, is
# copied into bin from the first of those directories that has it (from a "strip" one
# without its debugging sections). The system's DLLs, those
# the toolchain has an import library for, are not; any other DLL found in none of them
# stops the deployment, naming it and what imports it. Each library copied is signed when a
# signing script is given.

cmake_minimum_required(VERSION 3.25)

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

file(STRINGS "${FILES}" lines)
set(libraries "${BIN}/ui_main.dll")
foreach(line IN LISTS lines)
    string(FIND "${line}" "\t" tab)
    string(SUBSTRING "${line}" 0 ${tab} directory)
    math(EXPR start "${tab} + 1")
    string(SUBSTRING "${line}" ${start} -1 file)
    deploy("${file}" "${directory}" copy)
    if(copy MATCHES "\\.[Dd][Ll][Ll]$")
        list(APPEND libraries "${copy}")
    endif()
endforeach()
if(NOT SEARCH)
    return()
endif()

# What the directories hold, by lower-case name (Windows' names know no case): the first
# directory's file of a name wins.
file(STRINGS "${SEARCH}" lines)
set(directories "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(keep|strip|besides)\t(.+)$")
        continue()
    endif()
    set(treatment ${CMAKE_MATCH_1})
    set(directory "${CMAKE_MATCH_2}")
    if(treatment STREQUAL "besides")
        set(treatment keep)
        cmake_path(GET directory PARENT_PATH directory)
    endif()
    if(directory IN_LIST directories)
        continue()
    endif()
    list(APPEND directories "${directory}")
    file(GLOB found LIST_DIRECTORIES false "${directory}/*.[Dd][Ll][Ll]")
    foreach(path IN LISTS found)
        cmake_path(GET path FILENAME name)
        string(TOLOWER "${name}" name)
        if(NOT DEFINED "offered_${name}")
            set("offered_${name}" "${path}")
            set("treatment_${name}" ${treatment})
        endif()
    endforeach()
endforeach()

set(seen "")
foreach(library IN LISTS libraries)
    cmake_path(GET library FILENAME name)
    string(TOLOWER "${name}" name)
    list(APPEND seen "${name}")
endforeach()
set(missing "")
while(libraries)
    list(POP_FRONT libraries library)
    execute_process(COMMAND "${OBJDUMP}" -p "${library}" OUTPUT_VARIABLE headers RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "vemora_deploy_qt: ${OBJDUMP} cannot read ${library}")
    endif()
    cmake_path(GET library FILENAME importer)
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    foreach(import IN LISTS imports)
        string(REGEX REPLACE "^DLL Name: " "" import "${import}")
        string(STRIP "${import}" import)
        string(TOLOWER "${import}" name)
        if(name IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${name}")
        if(DEFINED "offered_${name}")
            deploy("${offered_${name}}" . copy ${treatment_${name}})
            list(APPEND libraries "${copy}")
            continue()
        endif()
        # The system's: the API sets, and what the toolchain links against (lib<name>.a).
        string(REGEX REPLACE "\\.[^.]*$" "" base "${name}")
        execute_process(COMMAND "${COMPILER}" -print-file-name=lib${base}.a OUTPUT_VARIABLE importLibrary
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT name MATCHES "^(api|ext)-ms-" AND NOT IS_ABSOLUTE "${importLibrary}")
            list(APPEND missing "${import}, imported by ${importer}")
        endif()
    endforeach()
endwhile()
if(missing)
    list(JOIN missing "\n  " missing)
    list(JOIN directories "\n  " directories)
    message(FATAL_ERROR "vemora_deploy_qt: DLLs that are found nowhere:\n  ${missing}\n"
        "Looked for in:\n  ${directories}")
endif()
