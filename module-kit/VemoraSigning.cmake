# Authenticode signing of the Windows images a build makes, with the maker's certificate.
#
#   -DVEMORA_SIGNING_PKCS12=<file>          the PKCS#12 file with the signing key and its chain;
#                                           its password in VEMORA_SIGNING_PASSWORD, in the
#                                           environment of the build (and of cpack)
#   -DVEMORA_SIGNING_COMMAND=<command>      or a shell command that signs the file named by
#                                           its last argument in place (a token, a service)
#   -DVEMORA_SIGNING_TIMESTAMP_URL=<url>... optional RFC 3161 time-stamping authorities, a
#                                           list tried in order until one answers
#
# vemora_sign(<target>) signs the target's file each time it is linked. VEMORA_SIGN_FILE is
# the command that signs one file, for other build steps (the setup programs); it is
# empty when the build is not signed.
include_guard(GLOBAL)

function(vemora_shell_quoted output text)
    string(REPLACE "'" "'\\''" text "${text}")
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

set(VEMORA_SIGNING_PKCS12 "" CACHE FILEPATH "PKCS#12 file to sign Windows images with (password in VEMORA_SIGNING_PASSWORD)")
set(VEMORA_SIGNING_COMMAND "" CACHE STRING "Shell command that signs the file named by its last argument in place")
set(VEMORA_SIGNING_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping URLs for signatures, tried in order (none when empty)")

set(VEMORA_SIGN_FILE "" CACHE INTERNAL "")
if(NOT WIN32)
    # Only Windows images carry Authenticode signatures.
elseif(VEMORA_SIGNING_PKCS12 AND VEMORA_SIGNING_COMMAND)
    message(FATAL_ERROR "Signing: give VEMORA_SIGNING_PKCS12 or VEMORA_SIGNING_COMMAND, not both")
elseif(VEMORA_SIGNING_PKCS12 OR VEMORA_SIGNING_COMMAND)
    if(VEMORA_SIGNING_PKCS12)
        if(NOT EXISTS "${VEMORA_SIGNING_PKCS12}" OR IS_DIRECTORY "${VEMORA_SIGNING_PKCS12}")
            message(FATAL_ERROR "Signing: the PKCS#12 file ${VEMORA_SIGNING_PKCS12} (VEMORA_SIGNING_PKCS12) does not exist")
        endif()
        find_program(VEMORA_OSSLSIGNCODE osslsigncode)
        find_program(VEMORA_OPENSSL openssl)
        if(NOT VEMORA_OSSLSIGNCODE OR NOT VEMORA_OPENSSL)
            message(FATAL_ERROR "Signing: osslsigncode and openssl are needed to sign with VEMORA_SIGNING_PKCS12")
        endif()
        message(STATUS "Signing: on, with ${VEMORA_SIGNING_PKCS12}")
    else()
        message(STATUS "Signing: on, with the command ${VEMORA_SIGNING_COMMAND}")
    endif()
    # The settings go into a script of this build; the password does not.
    vemora_shell_quoted(signingPkcs12 "${VEMORA_SIGNING_PKCS12}")
    vemora_shell_quoted(signingCommand "${VEMORA_SIGNING_COMMAND}")
    vemora_shell_quoted(signingTimestampUrls "${VEMORA_SIGNING_TIMESTAMP_URL}")
    vemora_shell_quoted(signingDescription "${CMAKE_PROJECT_NAME}")
    vemora_shell_quoted(signingSourceDir "${CMAKE_SOURCE_DIR}")
    vemora_shell_quoted(signingOsslsigncode "${VEMORA_OSSLSIGNCODE}")
    vemora_shell_quoted(signingOpenssl "${VEMORA_OPENSSL}")
    set(VEMORA_SIGN_FILE "${CMAKE_BINARY_DIR}/vemora-sign" CACHE INTERNAL "")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/vemora-sign.in" "${VEMORA_SIGN_FILE}" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
else()
    message(STATUS "Signing: off (no VEMORA_SIGNING_PKCS12 or VEMORA_SIGNING_COMMAND given)")
endif()

function(vemora_sign target)
    if(VEMORA_SIGN_FILE)
        add_custom_command(TARGET ${target} POST_BUILD COMMAND "${VEMORA_SIGN_FILE}" "$<TARGET_FILE:${target}>" VERBATIM)
        # Other settings, or another certificate in the same file, sign the target anew.
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${VEMORA_SIGN_FILE}" ${VEMORA_SIGNING_PKCS12})
    endif()
endfunction()
