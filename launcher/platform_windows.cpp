#include "platform.h"

#include <windows.h>

namespace platform {

namespace {

bool isSeparator(wchar_t character)
{
    return character == L'\\' || character == L'/';
}

} // namespace

NativePath executablePath()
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

NativePath parentPath(const NativePath& path)
{
    const size_t last = path.find_last_of(L"\\/");
    if (last == NativePath::npos)
        return {};
    size_t end = last;
    while (end > 0 && isSeparator(path[end - 1]))
        --end;
    // A root (C:\, \\?\C:\, \) keeps its separator.
    if (end == 0 || path[end - 1] == L':')
        return path.substr(0, last + 1);
    return path.substr(0, end);
}

NativePath joinPath(const NativePath& directory, const char* component)
{
    NativePath joined = directory;
    if (!joined.empty() && !isSeparator(joined.back()))
        joined += L'\\';
    for (; *component; ++component) // the launcher's own names, all ASCII
        joined += static_cast<wchar_t>(*component);
    return joined;
}

bool exists(const NativePath& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool setWorkingDirectory(const NativePath& directory)
{
    return SetCurrentDirectoryW(directory.c_str());
}

bool restrictLibrarySearch(const NativePath& libraryDirectory)
{
    // Windows' default search starts in the executable's directory, for every later load by
    // name: the imports of a library loaded by full path (a Qt plugin), and the libraries
    // the system's own pull in (comctl32 6 imports uxtheme, which is not a known DLL).
    // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS would keep the executable's directory in.
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)
        && AddDllDirectory(libraryDirectory.c_str()) != nullptr;
}

LibraryHandle loadLibrary(const NativePath& file)
{
    return LoadLibraryExW(file.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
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

std::wstring wideText(const NativePath& path)
{
    return path;
}

} // namespace platform
