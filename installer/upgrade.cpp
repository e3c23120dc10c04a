#include "upgrade.h"

#include <windows.h>

#include <algorithm>
#include <set>

namespace upgrade {
namespace {

// The journal, in the installation directory:
//   .upgrade\older-files.txt   the older version's files that were there as it began
//   .upgrade\new-files.txt     the directory the new version goes into, on its first line
//                              (the installation's own path where it is the same directory),
//                              then the files it writes; there while the journal is open, and
//                              whole whenever there (written aside, then renamed)
//   .upgrade\previous\...      the older version's files, set aside as they were
struct Journal {
    std::wstring directory, olderFiles, newFiles, newFilesBeingWritten, previous;
    explicit Journal(const std::wstring& installed)
        : directory(installed + L"\\" + kJournalName), olderFiles(directory + L"\\older-files.txt"),
          newFiles(directory + L"\\new-files.txt"), newFilesBeingWritten(directory + L"\\new-files.tmp"),
          previous(directory + L"\\previous")
    {
    }
};

std::wstring fromUtf8(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    return wide;
}

std::string toUtf8(const std::wstring& text)
{
    std::string narrow(text.size() * 3, '\0');
    narrow.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                                      static_cast<int>(narrow.size()), nullptr, nullptr));
    return narrow;
}

std::string listOf(const std::vector<std::wstring>& paths)
{
    std::string list;
    for (const std::wstring& path : paths)
        list += toUtf8(path) + "\n";
    return list;
}

std::wstring parentOf(const std::wstring& path)
{
    const size_t separator = path.find_last_of(L'\\');
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// Windows' names know no case: paths are compared lower-cased.
std::wstring lowerCase(std::wstring path)
{
    CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

std::set<std::wstring> lowerCased(const std::vector<std::wstring>& paths)
{
    std::set<std::wstring> set;
    for (const std::wstring& path : paths)
        set.insert(lowerCase(path));
    return set;
}

bool contains(const std::set<std::wstring>& lowerCasedSet, const std::wstring& path)
{
    return lowerCasedSet.count(lowerCase(path)) != 0;
}

// The empty directories that held these files go, deepest first, up to (not including) the
// root. (A directory that is not empty stays.)
void removeEmptyDirectories(Files& files, const std::wstring& root, const std::vector<std::wstring>& paths)
{
    std::set<std::wstring> directories;
    for (const std::wstring& path : paths)
        for (std::wstring parent = parentOf(path); !parent.empty(); parent = parentOf(parent))
            directories.insert(parent);
    std::vector<std::wstring> deepestFirst(directories.begin(), directories.end());
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const std::wstring& directory : deepestFirst)
        files.removeDirectory(root + L"\\" + directory);
}

// The journal directory and what is in it, as far as it can go now: what is held stays, for
// the next run to remove (never left to Windows' next start, which would take a file of a
// journal opened meanwhile under the same name).
void removeJournal(Files& files, const Journal& journal)
{
    if (!files.isDirectory(journal.directory))
        return;
    const std::optional<std::vector<std::wstring>> left = files.filesUnder(journal.directory);
    for (const std::wstring& path : left.value_or(std::vector<std::wstring>{}))
        files.removeFile(journal.directory + L"\\" + path);
    files.removeEmptyTree(journal.directory);
}

// What an open journal records: where the new version goes, what it writes, and the older
// version's files that were there; nothing when a part of it cannot be read.
struct Record {
    std::wstring target;
    std::vector<std::wstring> written, olderPaths;
};

std::optional<Record> readRecord(Files& files, const Journal& journal)
{
    const std::optional<std::string> newFiles = files.read(journal.newFiles);
    const std::optional<std::string> olderFiles = files.read(journal.olderFiles);
    if (!newFiles || !olderFiles)
        return std::nullopt;
    const size_t firstLine = newFiles->find('\n');
    const std::wstring target = fromUtf8(newFiles->substr(0, firstLine));
    const std::optional<std::vector<std::wstring>> written =
        parseFileList(firstLine == std::string::npos ? std::string() : newFiles->substr(firstLine + 1));
    const std::optional<std::vector<std::wstring>> olderPaths = parseFileList(*olderFiles);
    if (target.empty() || !written || !olderPaths)
        return std::nullopt;
    return Record{target, *written, *olderPaths};
}

} // namespace

std::optional<std::vector<std::wstring>> parseFileList(const std::string& list)
{
    std::vector<std::wstring> paths;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::wstring path = fromUtf8(line);
        std::replace(path.begin(), path.end(), L'/', L'\\');
        // Relative, and inside: no drive, no root, no "." or ".." step, no empty step.
        if (path.empty() || path.find(L':') != std::wstring::npos || path.front() == L'\\' || path.back() == L'\\'
            || path.find(L"\\\\") != std::wstring::npos)
            return std::nullopt;
        for (size_t step = 0; step != std::wstring::npos;) {
            const size_t next = path.find(L'\\', step);
            const std::wstring name = path.substr(step, next == std::wstring::npos ? next : next - step);
            if (name == L"." || name == L"..")
                return std::nullopt;
            step = next == std::wstring::npos ? next : next + 1;
        }
        paths.push_back(path);
    }
    return paths;
}

Outcome begin(Files& files, const std::wstring& installed, const std::wstring& target, const std::string& newFiles)
{
    const Outcome earlier = rollBack(files, installed);
    if (earlier != Outcome::done)
        return earlier;
    const Journal journal(installed);
    const std::optional<std::vector<std::wstring>> newPaths = parseFileList(newFiles);
    if (!newPaths || files.isDirectory(journal.directory))
        return Outcome::failed;
    const bool inPlace = files.sameDirectory(installed, target);
    // The older version's files, by its list; from before there was a list, this version's.
    std::optional<std::vector<std::wstring>> listed = newPaths;
    if (files.isFile(installed + L"\\" + kFileListName)) {
        const std::optional<std::string> list = files.read(installed + L"\\" + kFileListName);
        listed = list ? parseFileList(*list) : std::nullopt;
        if (!listed)
            return Outcome::failed;
    }
    listed->push_back(kUninstallerName);
    std::vector<std::wstring> olderPaths;
    std::set<std::wstring> seen;
    for (const std::wstring& path : *listed)
        if (seen.insert(lowerCase(path)).second && files.isFile(installed + L"\\" + path))
            olderPaths.push_back(path);

    std::vector<std::wstring> written = *newPaths;
    written.push_back(kUninstallerName);
    const std::set<std::wstring> older = lowerCased(olderPaths);
    for (const std::wstring& path : written)
        if ((!inPlace || !contains(older, path)) && (files.isFile(target + L"\\" + path) || files.isDirectory(target + L"\\" + path)))
            return Outcome::failed;

    // The journal opens: what moves, then what will be written (the journal is open once its
    // record of that is there).
    const std::wstring recordedTarget = inPlace ? installed : target;
    if (!files.makeDirectories(journal.previous) || !files.writeNew(journal.olderFiles, listOf(olderPaths))
        || !files.writeNew(journal.newFilesBeingWritten, toUtf8(recordedTarget) + "\n" + listOf(written))
        || !files.move(journal.newFilesBeingWritten, journal.newFiles)) {
        removeJournal(files, journal);
        return Outcome::failed;
    }
    for (const std::wstring& path : olderPaths) {
        const std::wstring aside = journal.previous + L"\\" + path;
        if (!files.makeDirectories(parentOf(aside)) || !files.move(installed + L"\\" + path, aside))
            return rollBack(files, installed) == Outcome::done ? Outcome::failed : Outcome::notRestored;
    }
    return Outcome::done;
}

Outcome commit(Files& files, const std::wstring& installed)
{
    const Journal journal(installed);
    const std::optional<Record> record = readRecord(files, journal);
    // Closed: from here on the new version stays.
    if (!record || !files.removeFile(journal.newFiles))
        return Outcome::failed;
    removeJournal(files, journal);
    // What held only the older version's files; where the new version went elsewhere, the
    // older version's directory too, when nothing else is in it.
    removeEmptyDirectories(files, installed, record->olderPaths);
    if (lstrcmpiW(record->target.c_str(), installed.c_str()) != 0)
        files.removeDirectory(installed);
    return Outcome::done;
}

Outcome rollBack(Files& files, const std::wstring& installed)
{
    const Journal journal(installed);
    if (!files.isDirectory(journal.directory))
        return Outcome::done;
    // Open, or not: by what the directory lists (a file that cannot be looked at is there).
    const std::optional<std::vector<std::wstring>> journalFiles = files.filesUnder(journal.directory);
    if (!journalFiles)
        return Outcome::notRestored;
    if (!contains(lowerCased(*journalFiles), L"new-files.txt")) {
        removeJournal(files, journal);  // one that closed, or never opened: nothing of it counts
        return Outcome::done;
    }
    const std::optional<Record> record = readRecord(files, journal);
    const std::optional<std::vector<std::wstring>> aside = files.filesUnder(journal.previous);
    if (!record || !aside)
        return Outcome::notRestored;
    const std::wstring& target = record->target;

    bool whole = true;
    // The older version's files, each back in its place, over what the new version wrote there.
    for (const std::wstring& path : *aside) {
        const std::wstring place = installed + L"\\" + path;
        whole = files.makeDirectories(parentOf(place)) && files.move(journal.previous + L"\\" + path, place) && whole;
    }
    // What the new version wrote goes, but for the older version's files: those are back, or
    // never left.
    const std::set<std::wstring> older = lowerCased(record->olderPaths);
    const bool inPlace = lstrcmpiW(target.c_str(), installed.c_str()) == 0;
    std::vector<std::wstring> removed;
    for (const std::wstring& path : record->written)
        if ((!inPlace || !contains(older, path)) && files.isFile(target + L"\\" + path)) {  // (not a user's directory)
            whole = files.removeFile(target + L"\\" + path) && whole;
            removed.push_back(path);
        }
    if (!whole)
        return Outcome::notRestored;
    removeEmptyDirectories(files, target, removed);
    if (!files.removeFile(journal.newFiles))
        return Outcome::notRestored;
    removeJournal(files, journal);
    return Outcome::done;
}

} // namespace upgrade
