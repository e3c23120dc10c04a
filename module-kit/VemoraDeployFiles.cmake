# Run by vemora_deploy_qt as a module's application is laid out:
#   cmake -D FILES=<list> -D BIN=<bin> [-D SIGN_FILE=<vemora-sign>] -P VemoraDeployFiles.cmake
# Each line of the list is a directory under bin (. for bin itself), a tab and a file: the
# file is copied there, and the copy signed when a signing script is given.
file(STRINGS "${FILES}" lines)
foreach(line IN LISTS lines)
    string(FIND "${line}" "\t" tab)
    string(SUBSTRING "${line}" 0 ${tab} directory)
    math(EXPR start "${tab} + 1")
    string(SUBSTRING "${line}" ${start} -1 file)
    cmake_path(APPEND BIN "${directory}" OUTPUT_VARIABLE destination)
    cmake_path(NORMAL_PATH destination)
    file(MAKE_DIRECTORY "${destination}")
    file(COPY "${file}" DESTINATION "${destination}")
    if(SIGN_FILE)
        cmake_path(GET file FILENAME name)
        cmake_path(APPEND destination "${name}" OUTPUT_VARIABLE copy)
        execute_process(COMMAND "${SIGN_FILE}" "${copy}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
