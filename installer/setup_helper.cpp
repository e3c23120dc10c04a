// The setup program's helper, for what NSIS cannot do without a plug-in (a library it would
// unpack into a temporary directory and load). The setup program writes it into a new
// directory of its own under Program Files, where only administrators can put anything, runs
// it and removes it again.
//
//   setup_helper.exe --secure-directory <directory>
//       The installation directory is to be writable by administrators and the system alone,
//       and readable by users, before anything is written to it: one that does not exist is
//       made so, and so are its missing parents; one that exists is looked at. Its parents
//       that exist must not let others move them away (and put a directory of their own in
//       its place). Exit status 0 when it is so; 4 when others can write to it or change who
//       may (its owner, or an entry of its access control list, is not the system, the
//       administrators or the account running this), when others can move a parent, or when
//       it or a parent is a link to elsewhere (a junction); 2 when it cannot be made.
//   setup_helper.exe --uninstall <Uninstall.exe> <installation>
//       Runs the NSIS uninstaller that an installed version's Uninstall.exe carries, silently
//       and in place (/S _?=<installation>), from a copy in the helper's own directory (with
//       the temporary directory there as well), rather than the installed version's own
//       program, which may be a runner from before runners copied the uninstaller into a
//       directory of their own. Exit status: the uninstaller's, or 2 when it cannot be run.
#include "nsis_program.h"
#include "platform.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <string>

namespace {

constexpr int kExitFailed = 2;
constexpr int kExitOpenToOthers = 4;

// Administrators and the system may change it and what is in it; users may read it.
constexpr wchar_t kInstallationSecurity[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The rights that let their holder change the directory, what is in it, or who may.
constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
                                  | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL
                                  | MAXIMUM_ALLOWED;

// The account this runs as: the administrator (or the system) running the setup program.
bool isThisAccount(PSID sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    const bool same = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)
                      && EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    CloseHandle(token);
    return same;
}

// Those whom an installation directory may let change it: the system, administrators, the
// account running the setup program, TrustedInstaller (Program Files' owner), and the
// creator-owner placeholder, which only ever applies to what one of them creates.
bool isAdministrative(PSID sid)
{
    for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinCreatorOwnerSid}) {
        if (IsWellKnownSid(sid, type))
            return true;
    }
    PSID trustedInstaller = nullptr;
    bool same = false;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &trustedInstaller)) {
        same = EqualSid(sid, trustedInstaller);
        LocalFree(trustedInstaller);
    }
    return same || isThisAccount(sid);
}

// The rights that let their holder move a directory away: its own, and those over what is in
// its parent.
constexpr ACCESS_MASK kMovingAway = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr ACCESS_MASK kMovingWhatIsIn = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

// Whether anyone but administrators holds one of those rights over the directory itself, or
// over what is made in it (from the entries that apply only to that), or owns it, and so may
// take them.
bool openToOthers(const std::wstring& directory, ACCESS_MASK overItself, ACCESS_MASK overWhatIsMadeInIt, bool& known)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    known = GetNamedSecurityInfoW(directory.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &descriptor)
            == ERROR_SUCCESS;
    if (!known)
        return true;
    bool open = !owner || !isAdministrative(owner) || !dacl;  // no DACL: everyone may do everything
    for (DWORD index = 0; !open && index < dacl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(dacl, index, &ace)) {
            open = true;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
            break;
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
            open = true;  // rights granted on conditions, not looked into
            continue;
        default:
            continue;  // a denial takes nothing away from what this looks for
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const ACCESS_MASK rights = header->AceFlags & INHERIT_ONLY_ACE ? overWhatIsMadeInIt : overItself;
        open = (allowed->Mask & rights) != 0 && !isAdministrative(sid);
    }
    LocalFree(descriptor);
    return open;
}

int secureDirectory(const std::wstring& directory)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstallationSecurity, SDDL_REVISION_1, &descriptor, nullptr))
        return kExitFailed;
    SECURITY_ATTRIBUTES administratorsAlone{sizeof administratorsAlone, descriptor, FALSE};
    // From the drive's root down: each parent that is there must stay where it is; each one that
    // is not, and then the directory itself, is made administrators' alone.
    int status = 0;
    bool known = false;
    size_t separator = directory.find_first_of(L"\\/", 3);
    if (openToOthers(directory.substr(0, 3), kMovingWhatIsIn, 0, known))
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
        else if (last ? openToOthers(path, kChanging, kChanging, known)
                      : openToOthers(path, kMovingAway | kMovingWhatIsIn, 0, known))
            status = known ? kExitOpenToOthers : kExitFailed;
        if (last)
            break;
    }
    LocalFree(descriptor);
    return status;
}

int uninstall(const std::wstring& uninstaller, const std::wstring& installation)
{
    const std::string file = nsis::readFile(uninstaller);
    const std::string_view carried = nsis::uninstallerIn(file);
    if (carried.empty())
        return kExitFailed;
    const std::wstring directory = platform::parentPath(platform::executablePath());
    const std::wstring copy = platform::joinPath(directory, "older-uninstaller.exe");
    if (directory.empty() || !nsis::writeNewFile(copy, carried)) {
        DeleteFileW(copy.c_str());
        return kExitFailed;
    }
    // Its temporary files (NSIS's plug-ins, should it use any) here too.
    SetEnvironmentVariableW(L"TMP", directory.c_str());
    SetEnvironmentVariableW(L"TEMP", directory.c_str());
    const std::optional<DWORD> status = nsis::runAndWait(copy, L"\"" + copy + L"\" /S _?=" + installation, directory);
    nsis::deleteFileNowOrAtRestart(copy);
    return status ? static_cast<int>(*status) : kExitFailed;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const int argc = __argc;
    wchar_t** const argv = __wargv;
    if (argc == 3 && std::wcscmp(argv[1], L"--secure-directory") == 0)
        return secureDirectory(argv[2]);
    if (argc == 4 && std::wcscmp(argv[1], L"--uninstall") == 0)
        return uninstall(argv[2], argv[3]);
    return kExitFailed;
}
