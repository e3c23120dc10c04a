/*
 * Finds the uninstaller inside a program file by walking its image headers, and supplies the Win32
 * file and process steps around that. Callers read a file whole, pass its bytes to uninstallerIn,
 * write the range it returns to a new file, run that copy and then delete it. The range is a view
 * into the caller's buffer, so the buffer must outlive it.
 */
#include "nsis_program.h"

#include <algorithm>
#include <cstring>

namespace nsis {

namespace {

// Where an image's sections end in its file, and where its signature begins (or the file
// ends); nothing when the file is no image.
struct ImageExtent {
    size_t sectionsEnd;
    size_t dataEnd;
};

std::optional<ImageExtent> imageExtent(std::string_view file)
{
    if (file.size() < sizeof(IMAGE_DOS_HEADER) || file.substr(0, 2) != "MZ")
        return std::nullopt;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
    // e_lfanew is signed: a negative value is refused before the cast could turn it into a huge
    // offset.
    if (dos->e_lfanew < 0 || file.size() < static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS))
        return std::nullopt;
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(file.data() + dos->e_lfanew);
    const size_t sectionCount = headers->FileHeader.NumberOfSections;
    // The optional header's size comes from the file, since 32-bit and 64-bit images differ there.
    const size_t sectionTableEnd = dos->e_lfanew + FIELD_OFFSET(IMAGE_NT_HEADERS, OptionalHeader)
                                   + headers->FileHeader.SizeOfOptionalHeader + sectionCount * sizeof(IMAGE_SECTION_HEADER);
    if (file.size() < sectionTableEnd)
        return std::nullopt;
    const auto* sections = IMAGE_FIRST_SECTION(headers);
    // Sections need not be listed in file order, so the furthest end counts, not the last entry's.
    size_t sectionsEnd = 0;
    for (size_t i = 0; i < sectionCount; ++i)
        sectionsEnd = std::max<size_t>(sectionsEnd, size_t{sections[i].PointerToRawData} + sections[i].SizeOfRawData);
    // The security directory of both image kinds is at the same place in their optional
    // headers' data directories, counted from the end.
    const IMAGE_DATA_DIRECTORY* directories = headers->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC
        ? reinterpret_cast<const IMAGE_NT_HEADERS32*>(headers)->OptionalHeader.DataDirectory
        : reinterpret_cast<const IMAGE_NT_HEADERS64*>(headers)->OptionalHeader.DataDirectory;
    // For this one directory, VirtualAddress is an offset in the file, so it can be compared with
    // sectionsEnd.
    const DWORD signature = directories[IMAGE_DIRECTORY_ENTRY_SECURITY].VirtualAddress;
    const size_t dataEnd = signature != 0 ? signature : file.size();
    // From here sectionsEnd <= dataEnd <= file.size(), which the subtraction in uninstallerIn
    // relies on.
    if (sectionsEnd > dataEnd || dataEnd > file.size())
        return std::nullopt;
    return ImageExtent{sectionsEnd, dataEnd};
}

// NSIS's programs carry their script and files after their image, in a block that starts
// with its flags and this signature.
constexpr char kNsisSignature[] = "\xEF\xBE\xAD\xDENullsoftInst";
constexpr DWORD kNsisUninstallerFlag = 1;

} // namespace

std::string readFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string contents;
    LARGE_INTEGER size;
    DWORD read = 0;
    // Files of 256 MiB or more give an empty result, which also keeps the size within ReadFile's
    // DWORD.
    if (GetFileSizeEx(file, &size) && size.QuadPart < 0x10000000) {
        contents.resize(static_cast<size_t>(size.QuadPart));
        if (!ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &read, nullptr) || read != contents.size())
            contents.clear();
    }
    CloseHandle(file);
    return contents;
}

bool writeNewFile(const std::wstring& path, std::string_view contents)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool complete = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr)
                          && written == contents.size();
    // CloseHandle comes first so that the handle is closed even after a short write. The partial
    // file stays for the caller to delete.
    return CloseHandle(file) && complete;
}

std::string_view uninstallerIn(std::string_view file)
{
    const std::optional<ImageExtent> extent = imageExtent(file);
    if (!extent)
        return {};
    const std::string_view appended = file.substr(extent->sectionsEnd, extent->dataEnd - extent->sectionsEnd);
    if (appended.substr(0, 2) == "MZ")
        return appended;
    // An NSIS uninstaller itself: its block follows its image, where a sector of the file
    // begins.
    const size_t block = (extent->sectionsEnd + 511) / 512 * 512;
    // Sections ending at 1000 put the block at 1024; an end of 1024 stays 1024. The signature is
    // expected right after the block's flags.
    const std::string_view signature(kNsisSignature, sizeof kNsisSignature - 1);
    if (file.size() < block + sizeof(DWORD) + signature.size() || file.substr(block + sizeof(DWORD), signature.size()) != signature)
        return {};
    DWORD flags = 0;
    // Copied out because the block need not be aligned for a DWORD in memory.
    std::memcpy(&flags, file.data() + block, sizeof flags);
    return flags & kNsisUninstallerFlag ? file : std::string_view();
}

std::optional<DWORD> runAndWait(const std::wstring& program, std::wstring commandLine, const std::wstring& directory)
{
    const HANDLE held = CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return std::nullopt;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the by-value parameter.
    const bool started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        directory.c_str(), &startup, &process);
    // Saved before CloseHandle, which may change the last error that callers report.
    const DWORD startError = GetLastError();
    CloseHandle(held);
    if (!started) {
        SetLastError(startError);
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    DWORD status = 2;  // NSIS's own status for "aborted", should the process's not be known
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return status;
}

void deleteFileNowOrAtRestart(const std::wstring& path)
{
    // Without a target, the delayed move is a deletion at the next restart.
    if (!DeleteFileW(path.c_str()))
        MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void removeDirectoryNowOrAtRestart(const std::wstring& path)
{
    // Only an empty directory can be removed, now or at the restart, so its files must be deleted
    // or queued first.
    if (!RemoveDirectoryW(path.c_str()))
        MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

} // namespace nsis
