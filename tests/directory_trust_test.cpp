// The setup helper's trust decision (installer/directory_trust.h) over a table of security
// descriptors, written in the security descriptor language (SDDL); "{self}" stands for the
// SID of the account running this, as it runs the setup program. Prints a line for each case
// whose answer is not the one expected, and ends with the number of such cases.
#include "directory_trust.h"

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

using trust::Place;

// Windows' own: C:\ (Authenticated Users may make directories in it, and change what they
// make), Program Files (TrustedInstaller's).
#define TRUSTED_INSTALLER L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
// This one descriptor appears in two rows with opposite answers: true as Place::Root, false as
// Place::Installation. The entries for Authenticated Users make the difference. One is
// inherit-only (IO) and bears on what is made in the directory, the other on the directory itself.
constexpr wchar_t kDriveRoot[] = L"O:" TRUSTED_INSTALLER L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                                 L"(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)";
// Expected to pass as a Place::Parent, so the decision has to accept TrustedInstaller both as the
// owner and as the holder of full access, and an inherit-only entry for CREATOR OWNER.
constexpr wchar_t kProgramFiles[] = L"O:" TRUSTED_INSTALLER L"D:PAI(A;;FA;;;" TRUSTED_INSTALLER L")(A;CIIO;GA;;;"
                                    TRUSTED_INSTALLER L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"
                                    L"(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)";
// Owned by Administrators, with a NULL list: made by the test itself (wine reads
// "D:NO_ACCESS_CONTROL" as an empty list).
constexpr wchar_t kNullList[] = L"O:BA(NULL list)";
// What the setup helper gives what it makes.
constexpr wchar_t kAdministratorsAlone[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// One row of the table: a place and a descriptor go into trust::administratorsAlone, and the
// answer it must give is kept beside them. The name serves only to identify the row in what is
// printed.
struct Case {
    const char* name;
    Place place;
    // SDDL text in which "{self}" may stand any number of times; wmain fills it in on a copy. The
    // one exception is kNullList, which is not SDDL but a marker that makes wmain call nullList().
    std::wstring descriptor;
    bool administratorsAlone;
    // When true, wmain passes the running account's SID as the third argument of
    // trust::administratorsAlone; otherwise that argument is null. The default lets the rows that
    // aren't about wine leave it out.
    bool accountCounted = false;  // the account running this counted as the administrators are
};

// A list without an owner. Rows put "O:..." before it and further entries after it, which works
// because the list is the last part of the text: "O:BA" + base + "(A;;SD;;;BU)" is owned by
// Administrators and has four entries. It must stay defined above kCases, whose initialisation
// reads it.
const std::wstring base = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Several rows differ only in their place, and these pairs pin down the rule for each one. Delete
// (SD) for Users is false for a parent but true for the root, 0x40 is false for both, and 0x4 is
// false for the installation while 0x6, which includes it, is true for a parent. A change to the
// decision for one place should be checked against the matching rows of the others.
const Case kCases[] = {
    {"what the helper makes", Place::Installation, kAdministratorsAlone, true},
    {"owned by the system", Place::Installation, L"O:SY" + base, true},
    {"owned by TrustedInstaller, with an entry for it", Place::Installation,
     L"O:" TRUSTED_INSTALLER + base + L"(A;OICI;FA;;;" TRUSTED_INSTALLER L")", true},
    {"an empty list: its owner alone", Place::Installation, L"O:BAD:P", true},
    {"owned by the account running setup", Place::Installation, L"O:{self}" + base, false},
    {"the account running setup may change it", Place::Installation, L"O:BA" + base + L"(A;OICI;FA;;;{self})", false},
    {"the account running setup may read it", Place::Installation, L"O:BA" + base + L"(A;OICI;0x1200a9;;;{self})", true},
    {"the account running setup owns a parent", Place::Parent, L"O:{self}" + base, false},
    {"owned by Authenticated Users", Place::Installation, L"O:AU" + base, false},
    {"Authenticated Users may modify it", Place::Installation, L"O:BA" + base + L"(A;OICI;0x1301bf;;;AU)", false},
    {"Everyone may write to it", Place::Installation, L"O:BA" + base + L"(A;;FW;;;WD)", false},
    {"Users may add a file", Place::Installation, L"O:BA" + base + L"(A;;0x2;;;BU)", false},
    {"Users may add a directory", Place::Installation, L"O:BA" + base + L"(A;;0x4;;;BU)", false},
    {"Users may change its attributes", Place::Installation, L"O:BA" + base + L"(A;;0x100;;;BU)", false},
    {"INTERACTIVE may do everything", Place::Installation, L"O:BA" + base + L"(A;OICI;GA;;;IU)", false},
    {"INTERACTIVE may write what is made in it", Place::Installation, L"O:BA" + base + L"(A;OICIIO;GW;;;IU)", false},
    {"Users may change who may", Place::Installation, L"O:BA" + base + L"(A;;WD;;;BU)", false},
    {"Users may take it over", Place::Installation, L"O:BA" + base + L"(A;;WO;;;BU)", false},
    {"Users may do what they are allowed most", Place::Installation, L"O:BA" + base + L"(A;;0x2000000;;;BU)", false},
    {"CREATOR OWNER, inherit-only", Place::Installation, L"O:BA" + base + L"(A;OICIIO;FA;;;CO)", true},
    {"CREATOR OWNER, for the directory itself", Place::Installation, L"O:BA" + base + L"(A;OICI;FA;;;CO)", false},
    {"CREATOR GROUP, inherit-only", Place::Installation, L"O:BA" + base + L"(A;OICIIO;FA;;;CG)", false},
    {"OWNER RIGHTS may change it", Place::Installation, L"O:BA" + base + L"(A;;FA;;;OW)", false},
    {"Everyone denied writing, beside the administrators' entries", Place::Installation,
     L"O:BAD:PAI(D;OICI;FW;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
    {"Users denied, then allowed to write", Place::Installation, L"O:BA" + base + L"(D;;FW;;;BU)(A;;FW;;;BU)", false},
    {"a NULL list (everyone may do everything)", Place::Installation, kNullList, false},
    {"a NULL list, a parent", Place::Parent, kNullList, false},
    {"a NULL list, the root", Place::Root, kNullList, false},
    {"no list at all", Place::Installation, L"O:BA", false},
    {"no owner", Place::Installation, base, false},
    // Parents: what moves them, or what is in them, away matters; making things in them does
    // not (the helper makes what it makes administrators' alone).
    {"Program Files, a parent", Place::Parent, kProgramFiles, true},
    {"Users may add a directory to a parent", Place::Parent, L"O:BA" + base + L"(A;;0x6;;;BU)", true},
    {"Users may delete a parent", Place::Parent, L"O:BA" + base + L"(A;;SD;;;BU)", false},
    {"Users may delete what is in a parent", Place::Parent, L"O:BA" + base + L"(A;;0x40;;;BU)", false},
    {"Users may change who may change a parent", Place::Parent, L"O:BA" + base + L"(A;;WD;;;BU)", false},
    {"Authenticated Users may modify a parent", Place::Parent, L"O:BA" + base + L"(A;OICI;0x1301bf;;;AU)", false},
    {"Authenticated Users may modify what is made in a parent", Place::Parent,
     L"O:BA" + base + L"(A;OICIIO;0x1301bf;;;AU)", true},
    {"the account running setup may delete a parent", Place::Parent, L"O:BA" + base + L"(A;;SD;;;{self})", false},
    {"Everyone may do everything to a parent", Place::Parent, L"O:BA" + base + L"(A;;GA;;;WD)", false},
    {"C:\\ as Windows has it, the root", Place::Root, kDriveRoot, true},
    {"C:\\ as Windows has it, as the installation", Place::Installation, kDriveRoot, false},
    {"Users may delete the root, which cannot be moved", Place::Root, L"O:BA" + base + L"(A;;SD;;;BU)", true},
    {"Users may delete what is in the root", Place::Root, L"O:BA" + base + L"(A;;0x40;;;BU)", false},
    {"the root owned by the account running setup", Place::Root, L"O:{self}" + base, false},
    // Under wine the account running setup counts as the administrators do; the rest of the
    // rule holds. (What wine shows: the list made from a file's Unix permissions.)
    {"wine: a directory of mode 750", Place::Installation, L"O:{self}D:(A;OICI;FA;;;SY)(A;OICI;FA;;;{self})", true, true},
    {"wine: a directory of mode 755, the root", Place::Root,
     L"O:{self}D:(A;OICI;FA;;;SY)(A;OICI;FA;;;{self})(A;OICI;0x1200a9;;;WD)", true, true},
    {"wine: a directory of mode 777", Place::Installation,
     L"O:{self}D:(A;OICI;FA;;;SY)(A;OICI;FA;;;{self})(A;OICI;0x1301ff;;;WD)", false, true},
    {"wine: a parent of mode 777", Place::Parent,
     L"O:{self}D:(A;OICI;FA;;;SY)(A;OICI;FA;;;{self})(A;OICI;0x1301ff;;;WD)", false, true},
    {"wine: another Unix user's directory", Place::Installation, L"O:AND:(A;OICI;FA;;;SY)(A;OICI;FA;;;AN)", false, true},
};

// Gives the SID of the process's account in its "S-1-..." form, which SDDL accepts both after "O:"
// and as the last field of an entry. An empty string means that one of the calls failed.
std::wstring ownSid()
{
    HANDLE token = nullptr;
    // GetTokenInformation writes the SID into this same buffer, behind the TOKEN_USER that points
    // to it, hence the extra room for the longest SID. The pointer is good only while the buffer
    // lives, so the SID is turned into text here.
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    wchar_t* text = nullptr;
    // The order matters: each call uses what the one before it produced, and || stops at the first
    // that fails.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)
        || !GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)
        || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
        return {};
    // Copied first, because the text belongs to a block that ConvertSidToStringSidW allocated and
    // LocalFree releases.
    std::wstring sid(text);
    LocalFree(text);
    CloseHandle(token);
    return sid;
}

// A descriptor in one block, as LocalFree releases it: Administrators its owner, its list NULL.
PSECURITY_DESCRIPTOR nullList()
{
    DWORD sidSize = SECURITY_MAX_SID_SIZE;
    // The descriptor holds a pointer to its owner's SID, not a copy, so the SID has to live as
    // long as the descriptor does. Placing it right behind the descriptor in one block lets wmain
    // release both with a single LocalFree, as it does a converted descriptor.
    auto* descriptor = static_cast<unsigned char*>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH + SECURITY_MAX_SID_SIZE));
    PSID administrators = descriptor + SECURITY_DESCRIPTOR_MIN_LENGTH;
    // The list is set as present (TRUE) but null, which grants everyone everything. That differs
    // from an empty list, which grants nothing, and from the "no list at all" row, where the
    // descriptor has none.
    if (!descriptor || !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize)
        || !SetSecurityDescriptorOwner(descriptor, administrators, FALSE)
        || !SetSecurityDescriptorDacl(descriptor, TRUE, nullptr, FALSE)) {
        LocalFree(descriptor);
        return nullptr;
    }
    return descriptor;
}

} // namespace

// Returns the number of wrong rows, or 100 when the test itself cannot go on. The table has fewer
// than a hundred rows, so the two cannot be confused.
int wmain()
{
    const std::wstring self = ownSid();
    if (self.empty()) {
        std::printf("the account's own SID is not known: %lu\n", GetLastError());
        return 100;
    }
    int wrong = 0;
    for (const Case& test : kCases) {
        std::wstring descriptorText = test.descriptor;
        // The search starts again from the front after each replacement, and ends because a SID's
        // text never contains "{self}", whose length is the 6 below. The rows for wine with mode
        // 750 need two rounds: one for the owner, one for the entry.
        for (size_t at = descriptorText.find(L"{self}"); at != std::wstring::npos; at = descriptorText.find(L"{self}"))
            descriptorText.replace(at, 6, self);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // kNullList contains no "{self}", so it comes through the replacement unchanged and can
        // still be recognised here.
        if (descriptorText == kNullList) {
            if (!(descriptor = nullList())) {
                std::printf("%s: no NULL list made: %lu\n", test.name, GetLastError());
                return 100;
            }
        } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr)) {
            // A row whose text does not convert counts as wrong instead of being passed over, so a
            // slip in the table shows in the exit status. The remaining rows still run.
            std::printf("%s: not a security descriptor (%lu): %ls\n", test.name, GetLastError(), descriptorText.c_str());
            ++wrong;
            continue;
        }
        PSID account = nullptr;
        if (test.accountCounted && !ConvertStringSidToSidW(self.c_str(), &account)) {
            std::printf("%s: not a SID: %ls\n", test.name, self.c_str());
            return 100;
        }
        // Both the descriptor and the account must stay allocated until this call returns; after
        // it only the bool is needed. For most rows account is null, which LocalFree accepts.
        const bool alone = trust::administratorsAlone(descriptor, test.place, account);
        LocalFree(account);
        LocalFree(descriptor);
        if (alone != test.administratorsAlone) {
            std::printf("%s: %s, expected %s: %ls\n", test.name, alone ? "administrators' alone" : "open to others",
                        test.administratorsAlone ? "administrators' alone" : "open to others", descriptorText.c_str());
            ++wrong;
        }
    }
    return wrong;
}
