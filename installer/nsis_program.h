// What the uninstall runner needs: the NSIS uninstaller carried by an Uninstall.exe, files
// read and written whole, and a program run and waited for.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace nsis {

// The whole file; empty when it cannot be read.
std::string readFile(const std::wstring& path);

// Writes a new file (never one that is there already); false on failure.
bool writeNewFile(const std::wstring& path, std::string_view contents);

// The NSIS uninstaller that an Uninstall.exe carries: appended to the uninstall runner's
// image (from the end of its last section to its signature, or to the end of the file), or,
// in an installation made before there was a runner, the whole file. Empty when it carries
// none.
std::string_view uninstallerIn(std::string_view file);

// Runs the program with the command line in the directory, waits for it and gives its exit
// status; nothing when it could not be started (GetLastError says why). Until its process
// has started, the program's file is held open against writing, renaming and deleting.
std::optional<DWORD> runAndWait(const std::wstring& program, std::wstring commandLine, const std::wstring& directory);

void deleteFileNowOrAtRestart(const std::wstring& path);
void removeDirectoryNowOrAtRestart(const std::wstring& path);

} // namespace nsis
