// The setup program's helper, for what NSIS cannot do without a plug-in (a library it would
// unpack into a temporary directory and load), and for the upgrade, whose every step can fail
// and must be undone. The setup program writes it into a new
// directory of its own under Program Files, where only administrators can put anything, runs
// it and removes it again. The Windows Installer package carries it too, and runs it with
// the system's rights, before any file goes in, on its INSTALLDIR.
//
//   setup_helper.exe --secure-directory <directory>
//       The installation directory is to be writable by administrators and the system alone,
//       and readable by users, before anything is written to it: one that does not exist is
//       made so, and so are its missing parents; one that exists is looked at, and so is the
//       bin directory in it, should an earlier installation have left one. Its parents
//       that exist must not let others move them away (and put a directory of their own in
//       its place). Only the system, the administrators and TrustedInstaller count
//       (directory_trust.h); the account running this does not, but under wine (see
//       accountCountedAsAdministrators). Exit status 0 when it is so;
//       4 when others can write to it or change who may, when others can move a parent, or
//       when it or a parent is a link to elsewhere (a junction); 2 when it cannot be made.
//   setup_helper.exe --begin-upgrade <installed> <target> <file list>
//   setup_helper.exe --commit-upgrade <installed>
//   setup_helper.exe --roll-back-upgrade <installed>
//       The upgrade of the version installed in <installed> by one whose files (the file list,
//       a file) go into <target>, as a transaction in <installed> (upgrade.h): begun before
//       the new version's files are written, committed once it is whole, rolled back when
//       anything fails. Exit status 0 when done; 2 when not done, with the installation as it
//       was; 5 when a roll-back could not put every file of the older version back (the
//       journal stays, and the next roll-back, or the next begin, takes it up).
#include "directory_trust.h"
#include "platform.h"
#include "upgrade.h"
#include "windows_files.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailed = 2;
constexpr int kExitOpenToOthers = 4;
constexpr int kExitNotRestored = 5;

// Administrators and the system may change it and what is in it; users may read it.
constexpr wchar_t kInstallationSecurity[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The account running this, where it counts as the administrators do: under wine alone.
// Wine keeps no security descriptor of a file: it shows every file as owned by that account,
// with a list made from the file's Unix permissions, and runs every program of its prefix as
// one Unix user, whatever account it shows. On Windows nothing counts but the system, the
// administrators and TrustedInstaller: under UAC's admin approval mode, the account running
// this is also the one the administrator's unelevated programs run as. Its SID; empty on
// Windows.
std::vector<unsigned char> accountCountedAsAdministrators()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    HANDLE token = nullptr;
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version") || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    std::vector<unsigned char> sid;
    if (GetTokenInformation(token, TokenUser, user, sizeof user, &length)) {
        const PSID userSid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
        sid.assign(static_cast<unsigned char*>(userSid), static_cast<unsigned char*>(userSid) + GetLengthSid(userSid));
    }
    CloseHandle(token);
    return sid;
}

// Whether others than administrators can do to the directory what matters in its place
// (directory_trust.h); known is false when its owner and list cannot be read.
bool openToOthers(const std::wstring& directory, trust::Place place, bool& known)
{
    static std::vector<unsigned char> underWine = accountCountedAsAdministrators();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    known = GetNamedSecurityInfoW(directory.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, nullptr, nullptr, &descriptor)
            == ERROR_SUCCESS;
    if (!known)
        return true;
    const bool open = !trust::administratorsAlone(descriptor, place, underWine.empty() ? nullptr : underWine.data());
    LocalFree(descriptor);
    return open;
}

int secureDirectory(const std::wstring& given)
{
    // As Windows Installer gives it too: "C:\\Apps\\Vemora\\." and "C:\\Apps\\Vemora\\" are C:\\Apps\\Vemora.
    std::wstring directory(32768, L'\0');
    directory.resize(GetFullPathNameW(given.c_str(), static_cast<DWORD>(directory.size()), directory.data(), nullptr));
    while (directory.size() > 3 && (directory.back() == L'\\' || directory.back() == L'/'))
        directory.pop_back();
    if (directory.size() < 3)
        return kExitFailed;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstallationSecurity, SDDL_REVISION_1, &descriptor, nullptr))
        return kExitFailed;
    SECURITY_ATTRIBUTES administratorsAlone{sizeof administratorsAlone, descriptor, FALSE};
    // From the drive's root down: each parent that is there must stay where it is; each one that
    // is not, and then the directory itself, is made administrators' alone.
    int status = 0;
    bool known = false;
    size_t separator = directory.find_first_of(L"\\/", 3);
    if (openToOthers(directory.substr(0, 3), trust::Place::Root, known))
        status = known ? kExitOpenToOthers : kExitFailed;
    for (; status == 0; separator = directory.find_first_of(L"\\/", separator + 1)) {
        const bool last = separator == std::wstring::npos;
        const std::wstring path = directory.substr(0, separator);
        const bool there = CreateDirectoryW(path.c_str(), &administratorsAlone) || GetLastError() == ERROR_ALREADY_EXISTS;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (!there || attributes == INVALID_FILE_ATTRIBUTES)
            status = kExitFailed;
        else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            status = kExitOpenToOthers;  // a link to elsewhere (a junction), whoever made it
        else if (openToOthers(path, last ? trust::Place::Installation : trust::Place::Parent, known))
            status = known ? kExitOpenToOthers : kExitFailed;
        if (last)
            break;
    }
    // The directory the application loads its module from, when an earlier installation left
    // it there: it keeps its own owner and list, whatever the installation directory's are.
    const std::wstring bin = platform::joinPath(directory, "bin");
    const DWORD binAttributes = GetFileAttributesW(bin.c_str());
    if (status == 0 && binAttributes != INVALID_FILE_ATTRIBUTES) {
        if (binAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            status = kExitOpenToOthers;
        else if (openToOthers(bin, trust::Place::Installation, known))
            status = known ? kExitOpenToOthers : kExitFailed;
    }
    LocalFree(descriptor);
    return status;
}

int exitStatusOf(upgrade::Outcome outcome)
{
    switch (outcome) {
    case upgrade::Outcome::done:
        return 0;
    case upgrade::Outcome::notRestored:
        return kExitNotRestored;
    case upgrade::Outcome::failed:
        break;
    }
    return kExitFailed;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const int argc = __argc;
    wchar_t** const argv = __wargv;
    if (argc == 3 && std::wcscmp(argv[1], L"--secure-directory") == 0)
        return secureDirectory(argv[2]);
    upgrade::WindowsFiles files;
    if (argc == 5 && std::wcscmp(argv[1], L"--begin-upgrade") == 0) {
        const std::optional<std::string> list = files.read(argv[4]);
        return list ? exitStatusOf(upgrade::begin(files, argv[2], argv[3], *list)) : kExitFailed;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"--commit-upgrade") == 0)
        return exitStatusOf(upgrade::commit(files, argv[2]));
    if (argc == 3 && std::wcscmp(argv[1], L"--roll-back-upgrade") == 0)
        return exitStatusOf(upgrade::rollBack(files, argv[2]));
    return kExitFailed;
}
