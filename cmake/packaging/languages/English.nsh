; The setup program's, the uninstaller's and the uninstall runner's texts in English: the
; language of a Windows in a language without a file here. NSIS's own pages and buttons come
; with the language; these are ours. Each text is used where its name says; $-variables in it
; are filled in where it is used, ${...} when the setup program is made.

!insertmacro MUI_LANGUAGE "English"

LangString NOT_64_BIT_WINDOWS ${LANG_ENGLISH} \
  "This setup program is for 64-bit Windows. On 32-bit Windows, install ${PRODUCT} with its 32-bit (i686) setup program."
LangString INSTALLED_BY_WINDOWS_INSTALLER ${LANG_ENGLISH} \
  "${PRODUCT} is installed by its Windows Installer package. Uninstall it first (Apps and Features, or msiexec /x), then run this setup program."
LangString OTHER_ARCHITECTURE_INSTALLED ${LANG_ENGLISH} \
  "The ${OTHER_REGISTRY_VIEW}-bit build of ${PRODUCT} is installed. Uninstall it first, then run this setup program."
LangString NEWER_VERSION_INSTALLED ${LANG_ENGLISH} \
  "${PRODUCT} $INSTALLED_VERSION is installed, which is newer than this version, ${VERSION}. Setup leaves it as it is."
LangString REPLACES_INSTALLED_VERSION ${LANG_ENGLISH} \
  "${PRODUCT} $INSTALLED_VERSION is installed. Setup replaces it with ${VERSION}."
LangString SETUP_FILE_IN_USE ${LANG_ENGLISH} \
  "$R2 is in use. Close ${PRODUCT}, then run setup again."
LangString CANNOT_MOVE_INSTALLED_VERSION ${LANG_ENGLISH} \
  "Setup could not begin replacing ${PRODUCT} $INSTALLED_VERSION: a program is using one of its files in $INSTALLED_DIRECTORY, or something in $INSTDIR is in the way of a file of this version. ${PRODUCT} $INSTALLED_VERSION stays installed as it was. Close that program, or move that away, then run setup again."
LangString INSTALLED_VERSION_NOT_RESTORED ${LANG_ENGLISH} \
  "Setup could not put every file of ${PRODUCT} $INSTALLED_VERSION back in $INSTALLED_DIRECTORY: a program is using files there. Those it could not put back are kept in $INSTALLED_DIRECTORY\.upgrade. Close that program, then run setup again: it puts them back first."
LangString CANNOT_WRITE_FILES ${LANG_ENGLISH} \
  "Setup could not write the files of ${PRODUCT} to $INSTDIR."
LangString CANNOT_REGISTER ${LANG_ENGLISH} \
  "Setup could not write the entry of ${PRODUCT} ${VERSION} in Apps and Features, or its Start-menu shortcuts. Run setup again once that is put right."
LangString DIRECTORY_OPEN_TO_OTHERS ${LANG_ENGLISH} \
  "Others than administrators can change $0. ${PRODUCT} runs with administrator rights and is not installed where others can change it: choose another directory, or one that only administrators can change."
LangString CANNOT_WRITE_SETUP_HELPER ${LANG_ENGLISH} \
  "Setup could not write its helper to $PROGRAMFILES."
LangString UNINSTALL_FILE_IN_USE ${LANG_ENGLISH} \
  "$0 is in use. Close ${PRODUCT}, then uninstall again."
LangString UNINSTALL_FILES_LEFT ${LANG_ENGLISH} \
  "Some files of ${PRODUCT} in $INSTDIR could not be removed: a program is using them. Close it, then uninstall again."
LangString UNINSTALL_USER_FILES_KEPT ${LANG_ENGLISH} \
  "Files added to $INSTDIR after the installation were kept."

; The uninstall runner's (Uninstall.exe's own) texts, built into its string table: %1 and %2
; are filled in where they are used.
LangString UNINSTALL_RUNNER_TITLE ${LANG_ENGLISH} "${PRODUCT} Uninstall"
LangString UNINSTALL_RUNNER_NO_DIRECTORY_OPTION ${LANG_ENGLISH} \
  "The uninstaller takes no /D=: it uninstalls the installation it lies in, %1."
LangString UNINSTALL_RUNNER_OTHER_INSTALLATION ${LANG_ENGLISH} \
  "The uninstaller uninstalls only the installation it lies in, %1."
LangString UNINSTALL_RUNNER_NOT_REGISTERED ${LANG_ENGLISH} \
  "The uninstaller uninstalls only the installation of ${PRODUCT} that is registered on this computer, and %1 is not it."
LangString UNINSTALL_RUNNER_INCOMPLETE ${LANG_ENGLISH} \
  "The uninstaller %1 is incomplete: it carries no uninstaller to run."
LangString UNINSTALL_RUNNER_NO_PRIVATE_DIRECTORY ${LANG_ENGLISH} \
  "The uninstaller could not make a directory of its own in the system's temporary directory."
LangString UNINSTALL_RUNNER_CANNOT_WRITE ${LANG_ENGLISH} \
  "The uninstaller could not write %1."
LangString UNINSTALL_RUNNER_CANNOT_START ${LANG_ENGLISH} \
  "The uninstaller could not start %1 (error %2)."
LangString UNINSTALL_RUNNER_CANNOT_REMOVE ${LANG_ENGLISH} \
  "The uninstaller could not remove %1."

; The Windows Installer package's messages. A package has one text for every language: it
; shows each language's, one paragraph each, English last.
LangString MSI_NEWER_VERSION_INSTALLED ${LANG_ENGLISH} \
  "A newer version of ${PRODUCT} is installed. This package, ${VERSION}, leaves it as it is."
LangString MSI_INSTALLED_BY_SETUP_PROGRAM ${LANG_ENGLISH} \
  "${PRODUCT} is installed by its setup program. Uninstall it first (Apps and Features, or its uninstaller with /S), then install this package."
LangString MSI_OTHER_ARCHITECTURE_INSTALLED ${LANG_ENGLISH} \
  "The ${OTHER_REGISTRY_VIEW}-bit build of ${PRODUCT} is installed. Uninstall it first, then install this package."
