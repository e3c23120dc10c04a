// Starts a program with CreateProcessW, waits for it and prints its exit code, all 32 bits
// of it (wine hands only the low 8 bits of a process's status back to Linux), and then the
// processes it started that are still running at that moment, one "still running: <path>"
// line each (it runs in a job, which they belong to as well).
//
//   windows_runner.exe <program> [argument]...
//   windows_runner.exe --command-line <program> <command line>
//   windows_runner.exe --hold <file> [--sharing-writes]
//   windows_runner.exe --close-window <title>
//   windows_runner.exe --read-window <program> <command line>
//   windows_runner.exe --click-through <program> <command line> <button>... [--until <button>]
//   windows_runner.exe --security <file> [<security descriptor>]
//   windows_runner.exe --trust-certificate <file>
//   windows_runner.exe --trust-certificate-for-the-user <file>
//
// The arguments are quoted the way the C runtime splits them again; with --command-line
// the program gets that command line exactly, as typed at a prompt. With --hold it keeps the
// file open, sharing it for reading only, as a running program holds its image (or, with
// --sharing-writes, for reading and writing, but not deleting), until its standard input
// ends; it prints "holding" once the file is open. With --close-window it waits, up to
// three minutes, for a visible top-level window with exactly that title, then asks it to
// close (WM_CLOSE, as its close button does), prints "closed" and ends with 0; with 1 when
// no such window appeared. With --read-window it starts the program with that command
// line, waits, up to three minutes, for a visible top-level window of its process, prints
// "window: <title>" and a "text: <text>" line for each window in it that has a text
// (UTF-8), asks the window to close, waits up to five seconds for the program to end (ends
// it otherwise) and prints its exit code. With --click-through it starts the program with that
// command line and clicks its buttons in turn, as a person would: for each text given, it
// waits, up to three minutes, for an enabled button with that text (its '&' left out) in a
// visible window of the process, prints "clicked: <text>" and clicks it; then it waits for the
// program to end and prints its exit code (one that does not end within three minutes is
// ended, and so is one whose button does not appear). With --until, it waits for that last
// button too, prints "showing: <text>" once it shows and clicks nothing more. With --security it prints the file's
// owner and access control list in the security descriptor language (SDDL); given one, it
// gives the file that owner and list first (the list protected from its parent's when the
// descriptor says P). With --trust-certificate it adds the certificate in the file (DER) to
// the machine's trusted root certificates, in both registry views, as an administrator's
// policy does; with --trust-certificate-for-the-user to the user's own, as the user can.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

std::wstring windowText(HWND window)
{
    wchar_t text[1024] = L"";
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &length);
    return text;
}

void printUtf8(const char* label, const std::wstring& text)
{
    std::string utf8(text.size() * 4 + 1, '\0');
    utf8.resize(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, nullptr));
    std::printf("%s: %s\n", label, utf8.c_str());
}

// The first visible top-level window of the process, or nothing.
HWND visibleWindowOf(DWORD processId)
{
    struct Search {
        DWORD processId;
        HWND found = nullptr;
    } search{processId};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == search.processId && IsWindowVisible(window)) {
                search.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Starts the program with exactly this command line, in the job when one is given; false,
// said on standard error, when it cannot be started. Under wine on a busy machine, starting a
// program now and then fails with ERROR_INTERNAL_ERROR, and starts when tried again.
bool startProgram(const wchar_t* program, const std::wstring& commandLine, PROCESS_INFORMATION& process,
                  HANDLE job = nullptr)
{
    for (int attempt = 1;; ++attempt) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        std::wstring line = commandLine;
        const char* step = "CreateProcess";
        if (CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, job ? CREATE_SUSPENDED : 0, nullptr, nullptr,
                           &startup, &process)) {
            if (!job)
                return true;
            step = "AssignProcessToJobObject";
            if (AssignProcessToJobObject(job, process.hProcess)) {
                step = "ResumeThread";
                if (ResumeThread(process.hThread) != static_cast<DWORD>(-1))
                    return true;
            }
            const DWORD error = GetLastError();
            TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            SetLastError(error);
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            std::fprintf(stderr, "starting the program failed: %lu (%s)\n", error, step);
            return false;
        }
        std::fprintf(stderr, "wine failed to start the program: %lu (%s); tried again\n", error, step);
        Sleep(1000);
    }
}

// Waits for the program to end and prints its exit code.
void reportExit(PROCESS_INFORMATION& process)
{
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    std::printf("exit code %lu\n", exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// The first enabled button with this text, its '&' left out, in a visible top-level window
// of the process, or nothing.
HWND buttonOf(DWORD processId, const std::wstring& label)
{
    struct Search {
        DWORD processId;
        const std::wstring& label;
        HWND found = nullptr;
    } search{processId, label};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != search.processId || !IsWindowVisible(window))
                return TRUE;
            EnumChildWindows(
                window,
                [](HWND child, LPARAM parameter) -> BOOL {
                    auto& search = *reinterpret_cast<Search*>(parameter);
                    wchar_t className[16] = L"";
                    GetClassNameW(child, className, 16);
                    std::wstring text = windowText(child);
                    text.erase(std::remove(text.begin(), text.end(), L'&'), text.end());
                    if (lstrcmpiW(className, L"Button") == 0 && text == search.label && IsWindowVisible(child)
                        && IsWindowEnabled(child)) {
                        search.found = child;
                        return FALSE;
                    }
                    return TRUE;
                },
                parameter);
            return search.found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits, up to three minutes, for the button to show in the process's windows; nothing when
// the process ends first or it does not show.
HWND awaitButton(const PROCESS_INFORMATION& process, const std::wstring& label)
{
    HWND button = nullptr;
    for (int attempt = 0; attempt < 1800 && !button; ++attempt) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
        button = buttonOf(process.dwProcessId, label);
    }
    if (!button)
        printUtf8("no button", label);
    return button;
}

int clickThrough(const wchar_t* program, std::wstring commandLine, std::vector<std::wstring> labels)
{
    std::wstring awaited;
    if (labels.size() >= 2 && labels[labels.size() - 2] == L"--until") {
        awaited = labels.back();
        labels.resize(labels.size() - 2);
    }
    PROCESS_INFORMATION process = {};
    if (!startProgram(program, commandLine, process))
        return 2;
    int result = 0;
    for (const std::wstring& label : labels) {
        const HWND button = awaitButton(process, label);
        if (!button) {
            result = 1;
            break;
        }
        printUtf8("clicked", label);
        std::fflush(stdout);
        // Posted: a click that opens a message box returns only when it closes.
        PostMessageW(button, BM_CLICK, 0, 0);
        // The window it was in answers, or goes, before the next one is looked for.
        for (int attempt = 0; attempt < 50 && IsWindow(button) && IsWindowVisible(button) && IsWindowEnabled(button)
                              && buttonOf(process.dwProcessId, label) == button;
             ++attempt)
            Sleep(100);
    }
    if (result == 0 && !awaited.empty()) {
        if (awaitButton(process, awaited)) {
            printUtf8("showing", awaited);
            std::fflush(stdout);
        } else {
            result = 1;
        }
    }
    if (WaitForSingleObject(process.hProcess, result == 0 ? 180000 : 0) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the program did not end\n");
        TerminateProcess(process.hProcess, 1);
        result = 1;
    }
    reportExit(process);
    return result;
}

int security(const wchar_t* file, const wchar_t* descriptorText)
{
    constexpr SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (descriptorText) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PSID owner = nullptr;
        PACL dacl = nullptr;
        BOOL present = FALSE, defaulted = FALSE;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText, SDDL_REVISION_1, &descriptor, nullptr)
            || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)
            || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)
            || !GetSecurityDescriptorControl(descriptor, &control, &revision)) {
            std::fprintf(stderr, "not a security descriptor: %lu\n", GetLastError());
            return 2;
        }
        const DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t*>(file), SE_FILE_OBJECT,
            parts | (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
            owner, nullptr, dacl, nullptr);
        LocalFree(descriptor);
        if (error != ERROR_SUCCESS) {
            std::fprintf(stderr, "SetNamedSecurityInfoW failed: %lu\n", error);
            return 2;
        }
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    wchar_t* text = nullptr;
    const DWORD error = GetNamedSecurityInfoW(file, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS
        || !ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr)) {
        std::fprintf(stderr, "reading the security descriptor failed: %lu\n", error ? error : GetLastError());
        return 2;
    }
    printUtf8("security", text);
    LocalFree(text);
    LocalFree(descriptor);
    return 0;
}

int readWindow(const wchar_t* program, std::wstring commandLine)
{
    PROCESS_INFORMATION process = {};
    if (!startProgram(program, commandLine, process))
        return 2;
    HWND window = nullptr;
    for (int attempt = 0; attempt < 1800 && !window; ++attempt) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
        window = visibleWindowOf(process.dwProcessId);
    }
    if (window) {
        // Its controls, made as it shows, are there once it waits for input.
        WaitForInputIdle(process.hProcess, 60000);
        printUtf8("window", windowText(window));
        std::vector<HWND> children;
        EnumChildWindows(
            window,
            [](HWND child, LPARAM list) -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&children));
        for (const HWND child : children) {
            const std::wstring text = windowText(child);
            if (IsWindowVisible(child) && !text.empty())
                printUtf8("text", text);
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        std::fprintf(stderr, "no visible window of the program's\n");
    }
    if (WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    reportExit(process);
    return window ? 0 : 1;
}

int trustCertificate(const wchar_t* file, HKEY root)
{
    const HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<BYTE> certificate(handle == INVALID_HANDLE_VALUE ? 0 : GetFileSize(handle, nullptr));
    DWORD read = 0;
    const bool wasRead = handle != INVALID_HANDLE_VALUE
                         && ReadFile(handle, certificate.data(), static_cast<DWORD>(certificate.size()), &read, nullptr)
                         && read == certificate.size();
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!wasRead) {
        std::fprintf(stderr, "reading the certificate failed: %lu\n", GetLastError());
        return 2;
    }
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        HCERTSTORE store = nullptr;
        const bool added =
            RegCreateKeyExW(root, L"Software\\Microsoft\\SystemCertificates\\Root", 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, &key, nullptr) == ERROR_SUCCESS
            && (store = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key)) != nullptr
            && CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, certificate.data(),
                                                static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                nullptr);
        const DWORD error = GetLastError();
        if (store)
            CertCloseStore(store, 0);
        if (key)
            RegCloseKey(key);
        if (!added) {
            std::fprintf(stderr, "adding the certificate to the root store failed: %lu\n", error);
            return 2;
        }
    }
    std::printf("trusted\n");
    return 0;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if ((argc == 3 || (argc == 4 && std::wstring(argv[3]) == L"--sharing-writes")) && std::wstring(argv[1]) == L"--hold") {
        const DWORD sharing = argc == 4 ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
        // A program still writing the file (a setup program unpacking it) keeps it from being
        // opened so; the hold begins once that program has let go of it, within a minute.
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 600; ++attempt) {
            file = CreateFileW(argv[2], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
                break;
            Sleep(100);
        }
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
    if (argc == 4 && std::wstring(argv[1]) == L"--read-window")
        return readWindow(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && std::wstring(argv[1]) == L"--security")
        return security(argv[2], argc == 4 ? argv[3] : nullptr);
    if (argc == 3 && std::wstring(argv[1]) == L"--trust-certificate")
        return trustCertificate(argv[2], HKEY_LOCAL_MACHINE);
    if (argc == 3 && std::wstring(argv[1]) == L"--trust-certificate-for-the-user")
        return trustCertificate(argv[2], HKEY_CURRENT_USER);
    if (argc >= 4 && std::wstring(argv[1]) == L"--click-through")
        return clickThrough(argv[2], argv[3], std::vector<std::wstring>(argv + 4, argv + argc));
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

    PROCESS_INFORMATION process = {};
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job || !startProgram(program, commandLine, process, job))
        return 2;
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
