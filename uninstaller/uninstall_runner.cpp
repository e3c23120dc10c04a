// Uninstall.exe: the installation's uninstaller, as deployment tools run it
// ("<installation>\Uninstall.exe" /S) and take the end of its process as the end of the
// uninstall, with its exit status as the result.
//
// The setup program writes this program with its NSIS uninstaller appended. An NSIS
// uninstaller started as it is copies itself to the temporary directory, starts the copy
// and ends at once, with 0. So this program does that part itself and waits:
//  1. it copies the uninstaller into a new directory that only the system and
//     administrators can write to, so that nobody can put a library beside it there;
//  2. runs it on this installation (_?=<installation>) with this program's arguments,
//     and waits for it;
//  3. after a successful uninstall it takes its own file out of the installation (a running
//     program cannot delete its file, but it can move it) into that directory, to be
//     deleted at the next restart, and removes the installation directory if nothing is
//     left in it. Where it cannot be moved (the temporary directory on another volume),
//     the file and the directory are deleted at the next restart, and the status is 3010;
//  4. ends with the uninstaller's exit status.
// Started with a _?= of its own (as a setup program runs an installed version's
// uninstaller), it uninstalls that directory and leaves its own file to the caller, as an
// NSIS uninstaller does.
#include "platform.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr DWORD kExitFailed = 2;              // NSIS's own status for "aborted"
constexpr DWORD kExitRestartRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED, as Windows Installer reports it

// The command line after the program's name, as the caller wrote it.
std::wstring_view arguments(std::wstring_view commandLine)
{
    size_t end = 0;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        end = commandLine.find(L'"', 1);
        end = end == std::wstring_view::npos ? commandLine.size() : end + 1;
    } else {
        end = std::min(commandLine.find_first_of(L" \t"), commandLine.size());
    }
    return commandLine.substr(end);
}

bool hasSilentSwitch(std::wstring_view arguments)
{
    for (size_t at = arguments.find(L"/S"); at != std::wstring_view::npos; at = arguments.find(L"/S", at + 1)) {
        const bool startsWord = at == 0 || arguments[at - 1] == L' ' || arguments[at - 1] == L'\t';
        const bool endsWord = at + 2 == arguments.size() || arguments[at + 2] == L' ' || arguments[at + 2] == L'\t';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

std::string readFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string contents;
    LARGE_INTEGER size;
    DWORD read = 0;
    if (GetFileSizeEx(file, &size) && size.QuadPart < 0x10000000) {
        contents.resize(static_cast<size_t>(size.QuadPart));
        if (!ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &read, nullptr) || read != contents.size())
            contents.clear();
    }
    CloseHandle(file);
    return contents;
}

// The uninstaller appended to this program's image: from the end of the image's last
// section to its signature, or to the end of the file.
std::string_view appendedUninstaller(std::string_view file)
{
    if (file.size() < sizeof(IMAGE_DOS_HEADER))
        return {};
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
    if (dos->e_lfanew < 0 || file.size() < static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS))
        return {};
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(file.data() + dos->e_lfanew);
    const size_t sectionCount = headers->FileHeader.NumberOfSections;
    const size_t sectionTableEnd = dos->e_lfanew + FIELD_OFFSET(IMAGE_NT_HEADERS, OptionalHeader)
                                   + headers->FileHeader.SizeOfOptionalHeader + sectionCount * sizeof(IMAGE_SECTION_HEADER);
    if (file.size() < sectionTableEnd)
        return {};
    const auto* sections = IMAGE_FIRST_SECTION(headers);
    size_t begin = 0;
    for (size_t i = 0; i < sectionCount; ++i)
        begin = std::max<size_t>(begin, size_t{sections[i].PointerToRawData} + sections[i].SizeOfRawData);
    const DWORD signature = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].VirtualAddress;
    const size_t end = signature != 0 ? signature : file.size();
    if (begin >= end || end > file.size() || file.substr(begin, 2) != "MZ")
        return {};
    return file.substr(begin, end - begin);
}

// A new directory in the temporary directory, which only the system and administrators
// can change; empty when none could be made.
std::wstring createPrivateDirectory()
{
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (length == 0 || length > MAX_PATH
        || !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                                 SDDL_REVISION_1, &descriptor, nullptr))
        return {};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::wstring directory;
    // A directory of that name that exists already is somebody else's: another name.
    for (DWORD attempt = 0; attempt < 100 && directory.empty(); ++attempt) {
        wchar_t name[64];
        wsprintfW(name, L"Vemora-uninstall-%lx-%lx", GetCurrentProcessId(), GetTickCount() + attempt);
        const std::wstring candidate = std::wstring(temporary, length) + name;
        if (CreateDirectoryW(candidate.c_str(), &attributes))
            directory = candidate;
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(descriptor);
    return directory;
}

bool writeFile(const std::wstring& path, std::string_view contents)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool complete = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr)
                          && written == contents.size();
    return CloseHandle(file) && complete;
}

// Runs the command line and waits for it: its exit status, or nothing when it could not
// be started (GetLastError says why).
std::optional<DWORD> runAndWait(const std::wstring& program, std::wstring commandLine, const std::wstring& directory)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                        &startup, &process))
        return std::nullopt;
    CloseHandle(process.hThread);
    DWORD status = kExitFailed;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return status;
}

void deleteFileNowOrAtRestart(const std::wstring& path)
{
    if (!DeleteFileW(path.c_str()))
        MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void removeDirectoryNowOrAtRestart(const std::wstring& path)
{
    if (!RemoveDirectoryW(path.c_str()))
        MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring_view passedOn = arguments(GetCommandLineW());
    const bool inPlace = passedOn.find(L"_?=") != std::wstring_view::npos;
    // What this program itself cannot do ends it with kExitFailed, said in a message
    // unless the uninstall is silent.
    const bool silent = hasSilentSwitch(passedOn);
    const auto fail = [silent](const std::wstring& message) {
        if (!silent)
            MessageBoxW(nullptr, message.c_str(), L"Vemora Uninstall", MB_OK | MB_ICONSTOP);
        return kExitFailed;
    };

    const std::wstring self = platform::executablePath();
    const std::string image = readFile(self);
    const std::string_view uninstaller = appendedUninstaller(image);
    if (uninstaller.empty())
        return fail(L"The uninstaller " + self + L" is incomplete: it carries no uninstaller to run.");
    const std::wstring installation = platform::parentPath(self);

    const std::wstring directory = createPrivateDirectory();
    if (directory.empty())
        return fail(L"The uninstaller could not make a directory of its own in the temporary directory.");
    const std::wstring copy = platform::joinPath(directory, "Uninstall.exe");
    if (!writeFile(copy, uninstaller)) {
        deleteFileNowOrAtRestart(copy);
        removeDirectoryNowOrAtRestart(directory);
        return fail(L"The uninstaller could not write " + copy + L".");
    }

    std::wstring commandLine = L"\"" + copy + L"\"" + std::wstring(passedOn);
    if (!inPlace)
        commandLine += L" _?=" + installation;
    const std::optional<DWORD> finished = runAndWait(copy, commandLine, directory);
    const DWORD startError = GetLastError();
    DWORD status = finished ? *finished
                            : fail(L"The uninstaller could not start " + copy + L" (error " + std::to_wstring(startError) + L").");
    deleteFileNowOrAtRestart(copy);

    if (!inPlace && status == 0) {
        // Uninstalled: only this program's own file is left of the installation.
        const std::wstring moved = platform::joinPath(directory, "Uninstall-runner.exe");
        if (MoveFileExW(self.c_str(), moved.c_str(), 0)) {
            MoveFileExW(moved.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            // The directory stays with the user's files in it; empty, it goes now, or at the
            // next restart when something still holds it (a program's current directory).
            if (!RemoveDirectoryW(installation.c_str()) && GetLastError() != ERROR_DIR_NOT_EMPTY) {
                MoveFileExW(installation.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
                status = kExitRestartRequired;
            }
        } else if (MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            MoveFileExW(installation.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            status = kExitRestartRequired;
        } else {
            status = fail(L"The uninstaller could not remove " + self + L".");
        }
    }
    removeDirectoryNowOrAtRestart(directory);
    return static_cast<int>(status);
}
