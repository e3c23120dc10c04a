// The setup helper's upgrade transaction (installer/upgrade.h) on real files, under wine,
// broken off at each of its steps: each step failing (its failure a value), and the program
// ending there (the setup program killed), then the next run rolling back. Whatever the step,
// the installation is afterwards the older version's, file by file and byte by byte, or, once
// the upgrade has committed, the new version's; the user's files stay. Prints a line for each
// case that does not hold, and ends with the number of them.
#include "upgrade.h"
#include "windows_files.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using upgrade::Outcome;
using Tree = std::map<std::wstring, std::string>;  // relative path -> contents

int failures = 0;

void check(bool holds, const char* what, const std::wstring& detail = L"")
{
    if (!holds) {
        std::printf("FAILED: %s %ls\n", what, detail.c_str());
        ++failures;
    }
}

// The program's end at a step, as when the setup program is killed there.
struct Stopped {};

// The real files, but for one step, which fails or ends the program.
class FaultyFiles : public upgrade::Files {
public:
    FaultyFiles(int faultyStep, bool stops) : faultyStep_(faultyStep), stops_(stops) {}
    int steps() const { return step_; }
    bool reached() const { return step_ > faultyStep_; }

    bool isFile(const std::wstring& path) override { return real_.isFile(path); }
    bool isDirectory(const std::wstring& path) override { return real_.isDirectory(path); }
    bool sameDirectory(const std::wstring& one, const std::wstring& other) override
    {
        return real_.sameDirectory(one, other);
    }
    bool makeDirectories(const std::wstring& path) override { return !fault() && real_.makeDirectories(path); }
    bool move(const std::wstring& from, const std::wstring& to) override { return !fault() && real_.move(from, to); }
    bool removeFile(const std::wstring& path) override { return !fault() && real_.removeFile(path); }
    bool removeDirectory(const std::wstring& path) override { return !fault() && real_.removeDirectory(path); }
    bool removeEmptyTree(const std::wstring& path) override { return !fault() && real_.removeEmptyTree(path); }
    std::optional<std::string> read(const std::wstring& path) override
    {
        return fault() ? std::nullopt : real_.read(path);
    }
    bool writeNew(const std::wstring& path, const std::string& contents) override
    {
        return !fault() && real_.writeNew(path, contents);
    }
    std::optional<std::vector<std::wstring>> filesUnder(const std::wstring& directory) override
    {
        return fault() ? std::nullopt : real_.filesUnder(directory);
    }

private:
    bool fault()
    {
        if (step_++ != faultyStep_)
            return false;
        if (stops_)
            throw Stopped{};
        return true;
    }

    upgrade::WindowsFiles real_;
    int step_ = 0;
    int faultyStep_;
    bool stops_;
};

upgrade::WindowsFiles files;

Tree treeOf(const std::wstring& directory)
{
    Tree tree;
    for (const std::wstring& path : files.filesUnder(directory).value_or(std::vector<std::wstring>{}))
        tree[path] = files.read(directory + L"\\" + path).value_or("(unreadable)");
    return tree;
}

void removeTree(const std::wstring& directory)
{
    for (const std::wstring& path : files.filesUnder(directory).value_or(std::vector<std::wstring>{}))
        files.removeFile(directory + L"\\" + path);
    files.removeEmptyTree(directory);
}

void writeTree(const std::wstring& directory, const Tree& tree)
{
    for (const auto& [path, contents] : tree) {
        const std::wstring file = directory + L"\\" + path;
        files.makeDirectories(file.substr(0, file.find_last_of(L'\\')));
        DeleteFileW(file.c_str());
        files.writeNew(file, contents);
    }
}

// The older version as installed, with the user's files; the new version's list and files.
const std::string olderList = "Vemora.exe\nbin\\ui_main.dll\nbin\\sub\\deep.dll\nshipped-only-before.txt\ninstalled-files.txt\n";
const Tree olderVersion = {
    {L"Vemora.exe", "older launcher"},
    {L"Uninstall.exe", "older uninstaller"},
    {L"installed-files.txt", olderList},
    {L"bin\\ui_main.dll", "older module"},
    {L"bin\\sub\\deep.dll", "older library"},
    {L"shipped-only-before.txt", "only before"},
};
const Tree usersFiles = {{L"notes.txt", "mine"}, {L"bin\\notes.txt", "mine too"}};
const std::string newList = "Vemora.exe\nbin/ui_main.dll\nbin\\plugins\\new.dll\nshipped-only-now.txt\ninstalled-files.txt\n";
const Tree newVersion = {
    {L"Vemora.exe", "new launcher"},
    {L"Uninstall.exe", "new uninstaller"},
    {L"installed-files.txt", newList},
    {L"bin\\ui_main.dll", "new module"},
    {L"bin\\plugins\\new.dll", "new plugin"},
    {L"shipped-only-now.txt", "only now"},
};

Tree merged(Tree tree, const Tree& more)
{
    tree.insert(more.begin(), more.end());
    return tree;
}

// What the setup program writes between begin and commit.
void writeNewVersion(const std::wstring& target) { writeTree(target, newVersion); }

std::wstring root;

// A new installation directory for each case, with the older version and the user's files in it.
std::wstring freshInstallation(const Tree& installed = merged(olderVersion, usersFiles))
{
    static int number = 0;
    const std::wstring directory = root + L"\\case-" + std::to_wstring(++number);
    writeTree(directory, installed);
    return directory;
}

std::wstring caseName(const char* what, int step)
{
    return std::wstring(what, what + std::strlen(what)) + L" at step " + std::to_wstring(step);
}

// Each phase broken off at each of its steps, failing or stopping there.
void everyStepOf(const char* phase)
{
    const Tree before = merged(olderVersion, usersFiles);
    const Tree after = merged(newVersion, usersFiles);
    const std::string name = phase;
    for (int step = 0;; ++step) {
        bool reachedEveryWay = false;
        for (const bool stops : {false, true}) {
            const std::wstring installation = freshInstallation();
            FaultyFiles faulty(step, stops);
            const bool faultyBegin = name == "begin";
            Outcome outcome = Outcome::done;
            try {
                if (faultyBegin) {
                    outcome = upgrade::begin(faulty, installation, installation, newList);
                } else {
                    check(upgrade::begin(files, installation, installation, newList) == Outcome::done, "begin", installation);
                    writeNewVersion(installation);
                    outcome = name == "commit" ? upgrade::commit(faulty, installation) : upgrade::rollBack(faulty, installation);
                }
            } catch (const Stopped&) {
                outcome = Outcome::notRestored;  // (ended: the next run decides)
            }
            reachedEveryWay = reachedEveryWay || !faulty.reached();
            const std::wstring what = caseName(phase, step) + (stops ? L", stopped there" : L", failing there");
            if (faultyBegin && outcome == Outcome::done && !faulty.reached()) {
                // Begun, untouched by the fault: the upgrade goes on and completes.
                writeNewVersion(installation);
                check(upgrade::commit(files, installation) == Outcome::done, "commit", what);
                check(treeOf(installation) == after, "the new version, whole, after", what);
                continue;
            }
            if (name == "commit" && outcome == Outcome::done) {
                // Committed; what of the journal could not go now, the next run removes.
                check(upgrade::rollBack(files, installation) == Outcome::done, "the next run", what);
                check(treeOf(installation) == after, "the new version, whole, after", what);
                check(!files.isDirectory(installation + L"\\" + upgrade::kJournalName), "no journal left after", what);
                continue;
            }
            // A failure leaves things as they were before the call: a begin, the older version;
            // a commit, the new version with the journal still open.
            if (outcome == Outcome::failed) {
                Tree now = treeOf(installation);
                for (auto file = now.begin(); file != now.end();)
                    file = !faultyBegin && file->first.rfind(upgrade::kJournalName, 0) == 0 ? now.erase(file) : std::next(file);
                check(now == (faultyBegin ? before : after), "the installation as it was, as the call fails", what);
            }
            // The next run rolls back; the older version is back whole, unless the commit had
            // closed the journal: then the new one stays.
            check(upgrade::rollBack(files, installation) == Outcome::done, "roll-back", what);
            const Tree now = treeOf(installation);
            check(now == before || (name == "commit" && now == after), "the older version, whole, after", what);
            check(!files.isDirectory(installation + L"\\" + upgrade::kJournalName), "no journal left after", what);
        }
        if (reachedEveryWay)
            break;
    }
}

void upgradeIntoAnotherDirectory()
{
    for (const bool commits : {true, false}) {
        const std::wstring installation = freshInstallation();
        const std::wstring target = installation + L"-elsewhere";
        check(upgrade::begin(files, installation, target, newList) == Outcome::done, "begin elsewhere");
        writeNewVersion(target);
        if (commits) {
            check(upgrade::commit(files, installation) == Outcome::done, "commit elsewhere");
            check(treeOf(installation) == usersFiles, "the user's files left where the older version was");
            check(treeOf(target) == newVersion, "the new version where it was asked to go");
        } else {
            check(upgrade::rollBack(files, installation) == Outcome::done, "roll-back elsewhere");
            check(treeOf(installation) == merged(olderVersion, usersFiles), "the older version back in its place");
            check(treeOf(target).empty(), "nothing of the new version where it was to go");
        }
    }
}

void theInstallationSpeltAnotherWay()
{
    // The same directory, in upper case: the upgrade is in place, and a roll-back keeps the
    // older version's files it put back.
    for (const bool commits : {true, false}) {
        const std::wstring installation = freshInstallation();
        std::wstring spelt = installation;
        CharUpperBuffW(spelt.data(), static_cast<DWORD>(spelt.size()));
        check(upgrade::begin(files, installation, spelt, newList) == Outcome::done, "begin, spelt another way");
        writeNewVersion(spelt);
        if (commits) {
            check(upgrade::commit(files, installation) == Outcome::done, "commit, spelt another way");
            check(treeOf(installation) == merged(newVersion, usersFiles), "the new version, spelt another way");
        } else {
            check(upgrade::rollBack(files, installation) == Outcome::done, "roll-back, spelt another way");
            check(treeOf(installation) == merged(olderVersion, usersFiles), "the older version, spelt another way");
        }
    }
}

void somethingInTheWayOfANewFile()
{
    // A user's file, or directory, where the new version alone ships one: nothing changes.
    for (const wchar_t* inTheWay : {L"shipped-only-now.txt", L"bin\\plugins\\new.dll\\notes.txt"}) {
        Tree installed = merged(olderVersion, usersFiles);
        installed[inTheWay] = "mine, in the way";
        const std::wstring installation = freshInstallation(installed);
        check(upgrade::begin(files, installation, installation, newList) == Outcome::failed, "begin with", inTheWay);
        check(treeOf(installation) == installed, "the installation as it was, with", inTheWay);
    }
}

void journalThatCouldNotAllGo()
{
    // What is left of a closed journal (a file in it held) stays: until the next run can
    // remove it, no new journal opens in its place.
    const std::wstring installation = freshInstallation();
    const std::wstring left = installation + L"\\" + upgrade::kJournalName + L"\\previous\\Vemora.exe";
    files.makeDirectories(left.substr(0, left.find_last_of(L'\\')));
    files.writeNew(left, "older launcher");
    const HANDLE held = CreateFileW(left.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    check(upgrade::begin(files, installation, installation, newList) == Outcome::failed, "begin beside a journal left");
    check(treeOf(installation).count(L"Vemora.exe") == 1, "the older version in place beside a journal left");
    CloseHandle(held);
    check(upgrade::begin(files, installation, installation, newList) == Outcome::done, "begin once it is gone");
    check(upgrade::rollBack(files, installation) == Outcome::done, "roll-back once it is gone");
    check(treeOf(installation) == merged(olderVersion, usersFiles), "the older version once it is gone");
}

void installationFromBeforeThereWasAList()
{
    // Its files are taken to be the new version's, and its uninstaller: those go, anything else stays.
    Tree installed = merged(olderVersion, usersFiles);
    installed.erase(L"installed-files.txt");
    const std::wstring installation = freshInstallation(installed);
    check(upgrade::begin(files, installation, installation, newList) == Outcome::done, "begin without a list");
    writeNewVersion(installation);
    check(upgrade::commit(files, installation) == Outcome::done, "commit without a list");
    Tree expected = merged(newVersion, usersFiles);
    expected[L"bin\\sub\\deep.dll"] = "older library";
    expected[L"shipped-only-before.txt"] = "only before";
    check(treeOf(installation) == expected, "the older version's files of the new version's names replaced");
}

void heldFile()
{
    // Held open sharing reading and writing, not deletion: it cannot move, and nothing does.
    const std::wstring installation = freshInstallation();
    const HANDLE held = CreateFileW((installation + L"\\bin\\ui_main.dll").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    check(held != INVALID_HANDLE_VALUE, "holding bin\\ui_main.dll");
    check(upgrade::begin(files, installation, installation, newList) == Outcome::failed, "begin with a held file");
    check(treeOf(installation) == merged(olderVersion, usersFiles), "the older version, whole, with a held file");
    CloseHandle(held);
}

void fileLists()
{
    const struct {
        const char* list;
        bool valid;
    } cases[] = {
        {"a.txt\r\nbin/b.dll\n\nbin\\c\\d.dll", true},
        {"..\\outside.txt\n", false},
        {"bin\\..\\..\\outside.txt\n", false},
        {".\\here.txt\n", false},
        {"C:\\Windows\\win.ini\n", false},
        {"C:relative.txt\n", false},
        {"\\root.txt\n", false},
        {"bin\\\\double.txt\n", false},
        {"bin\\\n", false},
    };
    for (const auto& listCase : cases) {
        const std::optional<std::vector<std::wstring>> paths = upgrade::parseFileList(listCase.list);
        check(paths.has_value() == listCase.valid, "a file list read as", std::wstring(listCase.list, listCase.list + std::strlen(listCase.list)));
    }
    const std::vector<std::wstring> expected = {L"a.txt", L"bin\\b.dll", L"bin\\c\\d.dll"};
    check(upgrade::parseFileList(cases[0].list) == expected, "a file list's paths");
}

} // namespace

int wmain()
{
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    root = std::wstring(temporary) + L"upgrade-test-" + std::to_wstring(GetCurrentProcessId());
    files.makeDirectories(root);
    fileLists();
    everyStepOf("begin");
    everyStepOf("roll-back");
    everyStepOf("commit");
    upgradeIntoAnotherDirectory();
    installationFromBeforeThereWasAList();
    theInstallationSpeltAnotherWay();
    somethingInTheWayOfANewFile();
    journalThatCouldNotAllGo();
    heldFile();
    removeTree(root);
    std::printf("%d failed\n", failures);
    return failures;
}
