#include "directory_trust.h"

#include <sddl.h>

namespace trust {

namespace {

// The rights that let their holder change a directory, what is in it, or who may.
constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
                                  | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL
                                  | MAXIMUM_ALLOWED;
// The rights that let their holder move a directory away: its own, and those over what is in
// its parent.
constexpr ACCESS_MASK kMovingAway = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr ACCESS_MASK kMovingWhatIsIn = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

struct Rights {
    ACCESS_MASK overItself;         // in the entries that apply to the directory
    ACCESS_MASK overWhatIsMadeInIt;  // in the entries only for what is made in it
};

Rights rightsThatMatter(Place place)
{
    switch (place) {
    case Place::Installation:
        return {kChanging, kChanging};
    case Place::Parent:
        return {kMovingAway | kMovingWhatIsIn, 0};
    case Place::Root:
        break;
    }
    return {kMovingWhatIsIn, 0};
}

bool isTrustedInstaller(PSID sid)
{
    PSID trustedInstaller = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &trustedInstaller))
        return false;
    const bool same = EqualSid(sid, trustedInstaller);
    LocalFree(trustedInstaller);
    return same;
}

bool isAdministrative(PSID sid, PSID countedAsAdministrators)
{
    return IsValidSid(sid)
           && (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)
               || isTrustedInstaller(sid) || (countedAsAdministrators && EqualSid(sid, countedAsAdministrators)));
}

// Whether an entry of the list lets someone who is not trusted do one of those things.
bool grantsOthers(const ACE_HEADER* header, const Rights& rights, PSID countedAsAdministrators)
{
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
        break;
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        return false;
    default:
        return true;  // rights granted on conditions, or an entry of a kind not known here
    }
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const bool forWhatIsMadeInIt = header->AceFlags & INHERIT_ONLY_ACE;
    const ACCESS_MASK matter = forWhatIsMadeInIt ? rights.overWhatIsMadeInIt : rights.overItself;
    if ((allowed->Mask & matter) == 0)
        return false;
    return !(isAdministrative(sid, countedAsAdministrators) || (forWhatIsMadeInIt && IsWellKnownSid(sid, WinCreatorOwnerSid)));
}

} // namespace

bool administratorsAlone(PSECURITY_DESCRIPTOR descriptor, Place place, PSID countedAsAdministrators)
{
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    BOOL daclDefaulted = FALSE;
    if (!descriptor || !IsValidSecurityDescriptor(descriptor)
        || !GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted)
        || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted))
        return false;
    if (!owner || !isAdministrative(owner, countedAsAdministrators) || !present || !dacl)
        return false;
    const Rights rights = rightsThatMatter(place);
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(dacl, index, &ace) || grantsOthers(static_cast<const ACE_HEADER*>(ace), rights, countedAsAdministrators))
            return false;
    }
    return true;
}

} // namespace trust
