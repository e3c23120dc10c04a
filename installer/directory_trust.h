// Whether a directory on the way to an installation is the administrators' alone, read from
// its security descriptor (its owner and its access control list).
#pragma once

#include <windows.h>

namespace trust {

// Where a directory stands to the installation, which decides what others must not be able
// to do to it.
enum class Place {
    Installation,  // the installation directory: change it, what is in it, or what is made in it
    Parent,        // a directory above it: move it away, or move away what is in it
    Root,          // the drive's root: move away what is in it
};

// Whether only the system, the administrators and TrustedInstaller own the directory and
// hold, in its list's entries, rights that matter in that place. The CREATOR OWNER
// placeholder counts only in an entry for what is made in the directory (inherit-only),
// where it stands for whoever makes it there: one of them. Nobody else is trusted as such,
// the account running this included (under UAC's admin approval mode its unelevated
// programs are that account too). No owner, no list, a NULL list (everyone may do
// everything) or an entry that grants rights on conditions counts as open to others.
// Denials are not weighed: they never make an entry granting others a right harmless.
// countedAsAdministrators, when not null, is an account that counts as they do (see
// setup_helper.cpp for the one place where one does).
bool administratorsAlone(PSECURITY_DESCRIPTOR descriptor, Place place, PSID countedAsAdministrators = nullptr);

} // namespace trust
