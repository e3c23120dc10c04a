// The few operating-system services the launcher needs. One implementation file per
// platform: platform_windows.cpp and platform_posix.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

using LibraryHandle = void*;
using Symbol = void*;

// Full path of the running executable file, however long; empty if it cannot be found.
std::filesystem::path executablePath();

// Loads the library at this full path; null on failure.
LibraryHandle loadLibrary(const std::filesystem::path& file);

// Address of the export with this plain name; null when the library has none.
Symbol findSymbol(LibraryHandle library, const char* name);

void unloadLibrary(LibraryHandle library);

// The calling thread's last error code.
std::uint32_t lastError();

// The path's native text as a wide string, without throwing.
std::wstring wideText(const std::filesystem::path& path);

} // namespace platform
