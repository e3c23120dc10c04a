# The setup program's texts for what is not NSIS: the uninstall runner's string tables and
# the Windows Installer package's messages. They live in the setup program's language files,
# languages/<language as NSIS names it>.nsh, with the rest of each language's texts, as
#   LangString <NAME> ${LANG_<LANGUAGE>} "<text>"
# where a text may hold ${PRODUCT}, ${VERSION} and ${OTHER_REGISTRY_VIEW}, and no other $.

set(VEMORA_SETUP_LANGUAGE_FILES ${CMAKE_CURRENT_LIST_DIR}/languages)

# The languages, as NSIS names them: English first, the language of a Windows in a language
# without a file.
function(vemora_setup_languages output)
    file(GLOB languages RELATIVE ${VEMORA_SETUP_LANGUAGE_FILES} ${VEMORA_SETUP_LANGUAGE_FILES}/*.nsh)
    list(TRANSFORM languages REPLACE "\\.nsh$" "")
    list(REMOVE_ITEM languages English)
    set(${output} English ${languages} PARENT_SCOPE)
endfunction()

# The language's texts whose names start with prefix, with ${...} filled in from the
# variables PRODUCT, VERSION and OTHER_REGISTRY_VIEW: each in <output>_<NAME>, and their names,
# in the file's order, in <output>.
function(vemora_setup_texts language prefix output)
    file(READ ${VEMORA_SETUP_LANGUAGE_FILES}/${language}.nsh text)
    string(REGEX REPLACE "\\\\\n *" "" text "${text}")  # NSIS's continued lines, joined
    string(REGEX MATCHALL "\nLangString ${prefix}[A-Z_]* [^\n]*" lines "${text}")
    set(names "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^\nLangString ([A-Z_]+) \\\${LANG_[A-Z]+} \"([^\"]*)\"$")
            message(FATAL_ERROR "${language}.nsh: not a LangString with a quoted text:${line}")
        endif()
        set(name ${CMAKE_MATCH_1})
        set(value "${CMAKE_MATCH_2}")
        foreach(variable IN ITEMS PRODUCT VERSION OTHER_REGISTRY_VIEW)
            string(REPLACE "\${${variable}}" "${${variable}}" value "${value}")
        endforeach()
        if(value MATCHES "\\$")
            message(FATAL_ERROR "${language}.nsh: ${name} holds a $ that is only NSIS's")
        endif()
        list(APPEND names ${name})
        set(${output}_${name} "${value}" PARENT_SCOPE)
    endforeach()
    set(${output} ${names} PARENT_SCOPE)
endfunction()

# The language's identifier (2052 for SimpChinese) and its Windows code page (936; 0 for
# ASCII), as NSIS's own file for the language says.
function(vemora_setup_language language id codepage)
    find_file(VEMORA_NSIS_ENGLISH_NLF English.nlf PATHS /usr/share/nsis/Contrib PATH_SUFFIXES "Language files"
              NO_CACHE NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    get_filename_component(directory "${VEMORA_NSIS_ENGLISH_NLF}" DIRECTORY)
    file(STRINGS "${directory}/${language}.nlf" lines ENCODING UTF-8)
    set(values "")
    foreach(field IN ITEMS "Language ID" "Codepage")
        set(at 0)
        foreach(line IN LISTS lines)
            math(EXPR at "${at} + 1")
            if(line MATCHES "^# ${field}")
                list(GET lines ${at} value)
                break()
            endif()
        endforeach()
        list(APPEND values ${value})
    endforeach()
    list(GET values 0 languageId)
    list(GET values 1 languageCodepage)
    if(languageCodepage STREQUAL "-")
        set(languageCodepage 0)
    endif()
    set(${id} ${languageId} PARENT_SCOPE)
    set(${codepage} ${languageCodepage} PARENT_SCOPE)
endfunction()
