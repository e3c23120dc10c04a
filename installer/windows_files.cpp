/*
 * Turns each file step of the upgrade into Win32 calls and their outcome into a plain value.
 * Queries go through one attribute lookup, except the comparison of directories, which opens both.
 * Two walks go down a tree, one listing files and one removing empty directories, and neither
 * enters a directory that is a link, so both stay inside the tree they were given. Moves and new
 * files are written through to the disk before they report success, so a caller can order its
 * steps by those results.
 */
#include "windows_files.h"

#include <windows.h>

namespace upgrade {
namespace {

DWORD attributesOf(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str());
}

// Appends the files under directory\relative to found; false when a directory cannot be read.
bool collectFiles(const std::wstring& directory, const std::wstring& relative, std::vector<std::wstring>& found)
{
    // With relative "bin", an entry "a.dll" is found as "bin\a.dll"; at the top, where relative is
    // empty, it is just "a.dll".
    const std::wstring here = relative.empty() ? directory : directory + L"\\" + relative;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((here + L"\\*").c_str(), &entry);
    // No match at all counts as an empty directory; any other error means the listing cannot be
    // relied on.
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool complete = true;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.push_back(path);
        else if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))  // never follow a link out
            complete = collectFiles(directory, path, found) && complete;
    } while (FindNextFileW(search, &entry));
    // FindNextFileW returns false both at the end and on an error, and only the last error tells
    // them apart. It is read before FindClose can change it.
    const bool ended = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return complete && ended;
}

} // namespace

bool WindowsFiles::isFile(const std::wstring& path)
{
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WindowsFiles::isDirectory(const std::wstring& path)
{
    const DWORD attributes = attributesOf(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WindowsFiles::sameDirectory(const std::wstring& one, const std::wstring& other)
{
    BY_HANDLE_FILE_INFORMATION identities[2] = {};
    const std::wstring* paths[] = {&one, &other};
    for (int i = 0; i < 2; ++i) {
        // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. A path that cannot
        // be opened makes the answer false, even when both paths are spelt alike.
        const HANDLE directory = CreateFileW(paths[i]->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (directory == INVALID_HANDLE_VALUE)
            return false;
        const bool known = GetFileInformationByHandle(directory, &identities[i]);
        CloseHandle(directory);
        if (!known)
            return false;
    }
    return identities[0].dwVolumeSerialNumber == identities[1].dwVolumeSerialNumber
           && identities[0].nFileIndexHigh == identities[1].nFileIndexHigh
           && identities[0].nFileIndexLow == identities[1].nFileIndexLow;
}

bool WindowsFiles::makeDirectories(const std::wstring& path)
{
    if (isDirectory(path))
        return true;
    const size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator < 3 || !makeDirectories(path.substr(0, separator)))
        return false;
    // Made as its parent has it: inside the installation, administrators' alone.
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WindowsFiles::move(const std::wstring& from, const std::wstring& to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy and
    // a delete.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool WindowsFiles::removeFile(const std::wstring& path)
{
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}

bool WindowsFiles::removeDirectory(const std::wstring& path)
{
    return RemoveDirectoryW(path.c_str());
}

bool WindowsFiles::removeEmptyTree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Results from below are ignored: whatever stays there makes the last RemoveDirectoryW
            // fail. Empty subdirectories are therefore gone even when the whole call returns
            // false.
            if (name != L"." && name != L".." && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                removeEmptyTree(path + L"\\" + name);
        } while (FindNextFileW(search, &entry));
        // An open search handle would keep the directory in use, so it closes before the removal.
        FindClose(search);
    }
    return RemoveDirectoryW(path.c_str());
}

std::optional<std::string> WindowsFiles::read(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> contents;
    LARGE_INTEGER size;
    // The limit is 16 MiB, exclusive, which also keeps the size within a DWORD. An empty file
    // gives an empty string, not nullopt.
    if (GetFileSizeEx(file, &size) && size.QuadPart < (1 << 24)) {
        std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
        DWORD read = 0;
        if (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size())
            contents = std::move(bytes);
    }
    CloseHandle(file);
    return contents;
}

bool WindowsFiles::writeNew(const std::wstring& path, const std::string& contents)
{
    // CREATE_NEW fails on an existing file, and the return below leaves that file untouched.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool whole = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr)
                       && written == contents.size() && FlushFileBuffers(file);
    // Opened without sharing, the file must be closed before a partial one can be deleted.
    CloseHandle(file);
    if (!whole)
        DeleteFileW(path.c_str());
    return whole;
}

std::optional<std::vector<std::wstring>> WindowsFiles::filesUnder(const std::wstring& directory)
{
    std::vector<std::wstring> found;
    // A directory that does not exist has no files, which differs from one that cannot be read.
    if (!isDirectory(directory))
        return found;
    if (!collectFiles(directory, L"", found))
        return std::nullopt;
    return found;
}

} // namespace upgrade
