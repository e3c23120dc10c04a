// Uninstall.exe: the installation's uninstaller, as deployment tools run it
// ("<installation>\Uninstall.exe" /S) and take the end of its process as the end of the
// uninstall, with its exit status as the result.
//
// The setup program writes this program with its NSIS uninstaller appended. An NSIS
// uninstaller started as it is copies itself to the temporary directory, starts the copy
// and ends at once, with 0. So this program does that part itself and waits:
//  1. it copies the uninstaller into a new directory of the system's temporary directory
//     that only the system and administrators can write to, and that it holds open so that
//     nobody can rename it and put another in its place, nor a library beside the copy;
//  2. runs it on this installation (_?=<installation>) with this program's arguments,
//     and waits for it;
//  3. after a successful uninstall it takes its own file out of the installation (a running
//     program cannot delete its file, but it can move it) into that directory, to be
//     deleted at the next restart, and removes the installation directory if nothing is
//     left in it. Where it cannot be moved there (the temporary directory on another
//     volume), it takes a name of its own in the installation, which is deleted at the next
//     restart with the directory, and the status is 3010;
//  4. ends with the uninstaller's exit status.
// It uninstalls only the registered installation: where its own directory is not the one the
// installation's entry names (InstallLocation, the same directory by file identity), such as
// a copy in a user's Downloads folder, it ends with status 2 and removes nothing.
// Started with a _?= of its own naming its installation (as a setup program runs an
// installed version's uninstaller), it leaves its own file to the caller, as an NSIS
// uninstaller does. Arguments are read as NSIS reads them: words separated by spaces, the
// installation after the last " _?=". What NSIS would read otherwise than this program
// (a /D=, a _?= naming another directory) ends it with status 2, nothing removed.
#include "nsis_program.h"
#include "platform.h"
#include "uninstall_runner_texts.h"
#include "windows_files.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr DWORD kExitFailed = 2;              // NSIS's own status for "aborted"
constexpr DWORD kExitRestartRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED, as Windows Installer reports it

// One of this program's texts (uninstall_runner_texts.h), in the user interface's language,
// with its %1, %2 filled in by the arguments.
std::wstring text(UINT id, std::initializer_list<std::wstring> arguments = {})
{
    const wchar_t* resource = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&resource), 0);
    const std::wstring format(resource ? resource : L"", length > 0 ? length : 0);
    std::vector<DWORD_PTR> values;
    for (const std::wstring& argument : arguments)
        values.push_back(reinterpret_cast<DWORD_PTR>(argument.c_str()));
    // A translation that names more inserts than there are (up to %99) gets empty ones.
    values.resize(99, reinterpret_cast<DWORD_PTR>(L""));
    wchar_t* formatted = nullptr;
    if (format.empty()
        || !FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           format.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&formatted), 0,
                           reinterpret_cast<va_list*>(values.data())))
        return format;
    std::wstring result(formatted);
    LocalFree(formatted);
    return result;
}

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

// NSIS separates its arguments by spaces only.
bool hasSilentSwitch(std::wstring_view arguments)
{
    for (size_t at = arguments.find(L"/S"); at != std::wstring_view::npos; at = arguments.find(L"/S", at + 1)) {
        const bool startsWord = at == 0 || arguments[at - 1] == L' ';
        const bool endsWord = at + 2 == arguments.size() || arguments[at + 2] == L' ';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// The directory an NSIS uninstaller is told to uninstall in place: what follows the last
// " _?=" of its command line; nothing without one.
std::optional<std::wstring_view> inPlaceDirectory(std::wstring_view arguments)
{
    const size_t at = arguments.rfind(L" _?=");
    if (at == std::wstring_view::npos)
        return std::nullopt;
    return arguments.substr(at + 4);
}

bool sameDirectory(const std::wstring& path, std::wstring_view other)
{
    const auto fullPath = [](const std::wstring& path) {
        std::wstring full(32768, L'\0');
        full.resize(GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
        while (full.size() > 3 && full.back() == L'\\')
            full.pop_back();
        return full;
    };
    const std::wstring a = fullPath(path);
    const std::wstring b = fullPath(std::wstring(other));
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
                             == CSTR_EQUAL;
}

// The directory the installation's entry names; empty when there is no entry or it names none.
// (This program is of the installation's architecture: its registry view is the entry's.)
std::wstring registeredInstallation()
{
    std::wstring location(32768, L'\0');
    DWORD size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"InstallLocation", RRF_RT_REG_SZ, nullptr, location.data(), &size)
        != ERROR_SUCCESS)
        return {};
    location.resize(wcsnlen(location.c_str(), location.size()));
    return location;
}

// A directory of this program's own, held open so that nobody can rename or delete it.
struct PrivateDirectory {
    std::wstring path;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// A new directory in the system's temporary directory (where users cannot delete what is
// not theirs, unlike in their own), owned by Administrators, which only the system and
// administrators can change; its path is empty when none could be made.
PrivateDirectory createPrivateDirectory()
{
    PrivateDirectory directory;
    wchar_t windows[MAX_PATH + 1];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (length == 0 || length > MAX_PATH
        || !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                                 SDDL_REVISION_1, &descriptor, nullptr))
        return directory;
    const std::wstring temporary = platform::joinPath(std::wstring(windows, length), "Temp");
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // A directory of that name that exists already is somebody else's: another name.
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        wsprintfW(name, L"Vemora-uninstall-%lx-%lx", GetCurrentProcessId(), GetTickCount() + attempt);
        const std::wstring candidate = temporary + L"\\" + name;
        if (CreateDirectoryW(candidate.c_str(), &attributes)) {
            // Open without delete sharing from now until it is removed: renaming or deleting
            // it needs that.
            directory.handle = CreateFileW(candidate.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (directory.handle != INVALID_HANDLE_VALUE)
                directory.path = candidate;
            else
                RemoveDirectoryW(candidate.c_str());
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(descriptor);
    return directory;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring_view passedOn = arguments(GetCommandLineW());
    // What this program itself cannot do ends it with kExitFailed, said in a message
    // unless the uninstall is silent.
    const bool silent = hasSilentSwitch(passedOn);
    const auto fail = [silent](const std::wstring& message) {
        if (!silent)
            MessageBoxW(nullptr, message.c_str(), text(UNINSTALL_RUNNER_TITLE).c_str(), MB_OK | MB_ICONSTOP);
        return kExitFailed;
    };

    const std::wstring self = platform::executablePath();
    const std::wstring installation = platform::parentPath(self);
    // NSIS ends its arguments at a " /D=", and would then not see the _?= this program adds.
    if (passedOn.find(L" /D=") != std::wstring_view::npos)
        return fail(text(UNINSTALL_RUNNER_NO_DIRECTORY_OPTION, {installation}));
    const std::optional<std::wstring_view> inPlace = inPlaceDirectory(passedOn);
    if (inPlace && !sameDirectory(installation, *inPlace))
        return fail(text(UNINSTALL_RUNNER_OTHER_INSTALLATION, {installation}));
    const std::wstring registered = registeredInstallation();
    if (registered.empty() || !upgrade::WindowsFiles().sameDirectory(installation, registered))
        return fail(text(UNINSTALL_RUNNER_NOT_REGISTERED, {installation}));

    const std::string image = nsis::readFile(self);
    const std::string_view uninstaller = nsis::uninstallerIn(image);
    if (uninstaller.empty())
        return fail(text(UNINSTALL_RUNNER_INCOMPLETE, {self}));

    const PrivateDirectory privateDirectory = createPrivateDirectory();
    const std::wstring& directory = privateDirectory.path;
    if (directory.empty())
        return fail(text(UNINSTALL_RUNNER_NO_PRIVATE_DIRECTORY));
    const auto removePrivateDirectory = [&privateDirectory] {
        CloseHandle(privateDirectory.handle);
        nsis::removeDirectoryNowOrAtRestart(privateDirectory.path);
    };
    const std::wstring copy = platform::joinPath(directory, "Uninstall.exe");
    if (!nsis::writeNewFile(copy, uninstaller)) {
        nsis::deleteFileNowOrAtRestart(copy);
        removePrivateDirectory();
        return fail(text(UNINSTALL_RUNNER_CANNOT_WRITE, {copy}));
    }

    std::wstring commandLine = L"\"" + copy + L"\"" + std::wstring(passedOn);
    if (!inPlace)
        commandLine += L" _?=" + installation;
    const std::optional<DWORD> finished = nsis::runAndWait(copy, commandLine, directory);
    const DWORD startError = GetLastError();
    DWORD status = finished ? *finished
                            : fail(text(UNINSTALL_RUNNER_CANNOT_START, {copy, std::to_wstring(startError)}));
    nsis::deleteFileNowOrAtRestart(copy);

    if (!inPlace && status == 0) {
        // Uninstalled: only this program's own file is left of the installation.
        const std::wstring moved = platform::joinPath(directory, "Uninstall-runner.exe");
        wchar_t unique[MAX_PATH];
        if (MoveFileExW(self.c_str(), moved.c_str(), 0)) {
            MoveFileExW(moved.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            // The directory stays with the user's files in it; empty, it goes now, or at the
            // next restart when something still holds it (a program's current directory).
            if (!RemoveDirectoryW(installation.c_str()) && GetLastError() != ERROR_DIR_NOT_EMPTY) {
                MoveFileExW(installation.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
                status = kExitRestartRequired;
            }
        } else if (GetTempFileNameW(installation.c_str(), L"Vun", 0, unique)
                   && MoveFileExW(self.c_str(), unique, MOVEFILE_REPLACE_EXISTING)) {
            // Deleted at the restart under a name nobody else gives a file: an installation
            // made here before the restart keeps its own Uninstall.exe. The directory goes
            // then too, unless such an installation is in it.
            MoveFileExW(unique, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            MoveFileExW(installation.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            status = kExitRestartRequired;
        } else {
            status = fail(text(UNINSTALL_RUNNER_CANNOT_REMOVE, {self}));
        }
    }
    removePrivateDirectory();
    return static_cast<int>(status);
}
