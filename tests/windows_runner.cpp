// Starts a program with CreateProcessW, waits for it and prints its exit code, all 32 bits
// of it (wine hands only the low 8 bits of a process's status back to Linux), and then the
// processes it started that are still running at that moment, one "still running: <path>"
// line each (it runs in a job, which they belong to as well).
//
//   windows_runner.exe <program> [argument]...
//   windows_runner.exe --command-line <program> <command line>
//   windows_runner.exe --hold <file>
//   windows_runner.exe --close-window <title>
//
// The arguments are quoted the way the C runtime splits them again; with --command-line
// the program gets that command line exactly, as typed at a prompt. With --hold it keeps the
// file open, sharing it for reading only, as a running program holds its image, until its
// standard input ends; it prints "holding" once the file is open. With --close-window it
// waits, up to three minutes, for a visible top-level window with exactly that title, then asks
// it to close (WM_CLOSE, as its close button does), prints "closed" and ends with 0; with 1
// when no such window appeared.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring result = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless they precede a quote.
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back(c);
    }
    result.append(backslashes * 2, L'\\');
    result.push_back(L'"');
    return result;
}

// The first visible top-level window with exactly this title, or nothing.
HWND visibleWindowTitled(const std::wstring& title)
{
    struct Search {
        std::wstring title;
        HWND found = nullptr;
    } search{title};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            wchar_t text[256] = L"";
            GetWindowTextW(window, text, 256);
            if (IsWindowVisible(window) && search.title == text) {
                search.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc == 3 && std::wstring(argv[1]) == L"--hold") {
        const HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "CreateFileW failed: %lu\n", GetLastError());
            return 2;
        }
        std::printf("holding\n");
        std::fflush(stdout);
        char buffer[64];
        DWORD read = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        }
        CloseHandle(file);
        return 0;
    }
    if (argc == 3 && std::wstring(argv[1]) == L"--close-window") {
        for (int attempt = 0; attempt < 1800; ++attempt) {
            if (const HWND window = visibleWindowTitled(argv[2])) {
                PostMessageW(window, WM_CLOSE, 0, 0);
                std::printf("closed\n");
                return 0;
            }
            Sleep(100);
        }
        std::fprintf(stderr, "no visible window titled \"%ls\"\n", argv[2]);
        return 1;
    }
    const bool exactCommandLine = argc == 4 && std::wstring(argv[1]) == L"--command-line";
    if (argc < 2 || (!exactCommandLine && std::wstring(argv[1]) == L"--command-line")) {
        std::fprintf(stderr, "usage: windows_runner <program> [argument]...\n"
                             "       windows_runner --command-line <program> <command line>\n");
        return 2;
    }
    const wchar_t* program = exactCommandLine ? argv[2] : argv[1];
    std::wstring commandLine;
    if (exactCommandLine) {
        commandLine = argv[3];
    } else {
        commandLine = quoted(argv[1]);
        for (int i = 2; i < argc; ++i)
            commandLine += L" " + quoted(argv[i]);
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job || !CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                &startup, &process)
        || !AssignProcessToJobObject(job, process.hProcess) || ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        std::fprintf(stderr, "starting the program failed: %lu\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    std::printf("exit code %lu\n", exitCode);

    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } processes = {};
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &processes, sizeof processes, nullptr)) {
        std::fprintf(stderr, "QueryInformationJobObject failed: %lu\n", GetLastError());
        return 2;
    }
    for (DWORD i = 0; i < processes.list.NumberOfProcessIdsInList; ++i) {
        const auto id = static_cast<DWORD>(processes.list.ProcessIdList[i]);
        const HANDLE running = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        wchar_t path[MAX_PATH] = L"?";
        DWORD length = MAX_PATH;
        if (running) {
            QueryFullProcessImageNameW(running, 0, path, &length);
            CloseHandle(running);
        }
        if (id != process.dwProcessId)
            std::printf("still running: %ls\n", path);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    return 0;
}
