// The few operating-system services the launcher needs. One implementation file per
// platform: platform_windows.cpp and platform_posix.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A path in the platform's own text: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

using LibraryHandle = void*;
using Symbol = void*;

// Full path of the running executable file, however long; empty if it cannot be found,
// with the reason as the last error.
NativePath executablePath();

// The directory part of a path: everything before its last separator (a root such as
// C:\ or / keeps its own).
NativePath parentPath(const NativePath& path);

// A directory joined with one relative component, with one separator between them.
NativePath joinPath(const NativePath& directory, const char* component);

// Whether anything exists at the path.
bool exists(const NativePath& path);

// Makes the directory the process's working directory; false if it cannot be entered.
bool setWorkingDirectory(const NativePath& directory);

// From now on, every library the process loads by name comes from this directory or the
// system directory, never from the executable's directory, the working directory or the
// PATH. False, with the reason as the last error, when that cannot be arranged.
bool restrictLibrarySearch(const NativePath& libraryDirectory);

// Loads the library at this full path; null on failure. The libraries it needs come from
// its own directory, the directory given to restrictLibrarySearch and the system's, never
// from the executable's.
LibraryHandle loadLibrary(const NativePath& file);

// Address of the export with this plain name; null when the library has none.
Symbol findSymbol(LibraryHandle library, const char* name);

void unloadLibrary(LibraryHandle library);

// The calling thread's last error code.
std::uint32_t lastError();

// The path as a wide string, without throwing.
std::wstring wideText(const NativePath& path);

} // namespace platform
