// The setup program's upgrade of an installed version, as a transaction in the installation
// directory itself, which stays where it is, with its name and its list, from the first step
// to the last:
//
//   begin     the older version's files, by the list it installed, move into the journal, a
//             directory inside the installation (administrators' alone, as the installation
//             is), with a record of what is moving and of what the new version will write;
//   (the setup program writes the new version's files, its uninstaller, entry, shortcuts)
//   commit    the journal closes, and the older version's files in it go;
//   roll back on any failure, or when the next run finds the journal open (the setup program
//             was ended half-way): what the new version wrote goes by its list, and each file
//             of the older version comes back from the journal by content.
//
// Every step is one call on Files, and its failure a value: a test gives a Files that fails,
// or stops, at the step it chooses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace upgrade {

// What the transaction does to the file system. Paths are full Windows paths.
class Files {
public:
    virtual ~Files() = default;
    virtual bool isFile(const std::wstring& path) = 0;
    virtual bool isDirectory(const std::wstring& path) = 0;
    // Whether two paths name the same directory, however spelt (short names, case).
    virtual bool sameDirectory(const std::wstring& one, const std::wstring& other) = 0;
    // The directory and its missing parents.
    virtual bool makeDirectories(const std::wstring& path) = 0;
    // Moves a file, replacing one at the destination, on the same volume.
    virtual bool move(const std::wstring& from, const std::wstring& to) = 0;
    // A file; true when it is not there (any more).
    virtual bool removeFile(const std::wstring& path) = 0;
    // An empty directory; false when it is not empty or cannot be removed.
    virtual bool removeDirectory(const std::wstring& path) = 0;
    // The directory, when no file is left under it, with the empty directories in it.
    virtual bool removeEmptyTree(const std::wstring& path) = 0;
    virtual std::optional<std::string> read(const std::wstring& path) = 0;
    // A new file, its contents on the disk when it returns true.
    virtual bool writeNew(const std::wstring& path, const std::string& contents) = 0;
    // The files under a directory, by paths relative to it; nothing when it cannot be read.
    virtual std::optional<std::vector<std::wstring>> filesUnder(const std::wstring& directory) = 0;
};

enum class Outcome {
    done,         // as asked: begun, committed, rolled back (or nothing to roll back)
    failed,       // not done, and the installation is as it was before the call
    notRestored,  // a roll-back that could not put every file back: the journal stays open,
                  // and the next roll-back takes it up
};

// The name of the list of files each version installs, in its installation directory, one
// path a line relative to it, in UTF-8; and of the journal directory.
inline constexpr wchar_t kFileListName[] = L"installed-files.txt";
inline constexpr wchar_t kJournalName[] = L".upgrade";
// The uninstaller the setup program writes beside the files of its list.
inline constexpr wchar_t kUninstallerName[] = L"Uninstall.exe";

// The paths of a file list; nothing when a line is not a path inside the installation.
std::optional<std::vector<std::wstring>> parseFileList(const std::string& list);

// Begins replacing the version installed in `installed` by one that writes the files of
// `newFiles` (its file list's contents) into `target` (`installed` itself, or another
// directory). A journal left open by an earlier run is rolled back first (and where that
// cannot be done whole, this is its outcome); one that could not all be removed yet (a file
// in it held) fails it, until the next run can remove it. A file or directory in the way of one the new version
// writes, other than the older version's own, fails it too: the new version would write over
// it, and a roll-back could not tell it from its own. An installation
// from before there was a file list is taken to have the new version's files, and its
// uninstaller; anything else there stays, as a user's file does.
Outcome begin(Files& files, const std::wstring& installed, const std::wstring& target, const std::string& newFiles);

// Ends the upgrade the journal in `installed` records: the older version's files go.
Outcome commit(Files& files, const std::wstring& installed);

// Puts back the version the journal in `installed` records, where there is an open one.
Outcome rollBack(Files& files, const std::wstring& installed);

} // namespace upgrade
