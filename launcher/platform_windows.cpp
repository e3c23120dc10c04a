#include "platform.h"

#include <windows.h>

namespace platform {

std::filesystem::path executablePath()
{
    // Grow the buffer until the whole path fits: a path cut to MAX_PATH can name another
    // directory, and the module would be loaded from there.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

LibraryHandle loadLibrary(const std::filesystem::path& file)
{
    return LoadLibraryW(file.c_str());
}

Symbol findSymbol(LibraryHandle library, const char* name)
{
    return reinterpret_cast<Symbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(LibraryHandle library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

std::uint32_t lastError()
{
    return GetLastError();
}

std::wstring wideText(const std::filesystem::path& path)
{
    return path.native();
}

} // namespace platform
