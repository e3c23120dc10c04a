# Run by CPack once it has staged the files (CPACK_PRE_BUILD_SCRIPTS): the setup program's
# list of the files it installs, one path a line relative to the installation, in UTF-8,
# installed with them as installed-files.txt (listing itself too). The next version's setup
# program upgrades by it: it removes these files, and no other, of the version it replaces.
if(NOT CPACK_GENERATOR STREQUAL "NSIS")
    return()
endif()
set(list "${CPACK_TEMPORARY_DIRECTORY}/installed-files.txt")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_DIRECTORY}/*")
list(APPEND files installed-files.txt)
list(REMOVE_DUPLICATES files)
list(SORT files)
list(TRANSFORM files REPLACE "/" "\\\\")
list(JOIN files "\n" lines)
file(WRITE "${list}" "${lines}\n")
