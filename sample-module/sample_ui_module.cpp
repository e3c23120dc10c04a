// The sample UI module: shows what the launcher handed it, as UTF-8, and returns a status.
// A real UI module would start its Qt application inside runMain.
#include <vemora/entry_points.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

std::wstring pluginPath;

#ifdef _WIN32
std::string utf8(const std::wstring& wide)
{
    const int length = static_cast<int>(wide.size());
    std::string text(WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

// The C runtime hands a module argv in the ANSI code page: a character outside it has
// already become '?'. The whole command line, as Windows has it, is GetCommandLineW's.
std::string argumentText(const char* argument)
{
    std::wstring wide(MultiByteToWideChar(CP_ACP, 0, argument, -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, argument, -1, wide.data(), static_cast<int>(wide.size()));
    wide.pop_back(); // the terminating zero
    return utf8(wide);
}

void printCommandLine()
{
    std::printf("  command line: %s\n", utf8(GetCommandLineW()).c_str());
}
#else
std::string utf8(const std::wstring& wide)
{
    const iconv_t converter = iconv_open("UTF-8", "WCHAR_T");
    std::string text(wide.size() * 4, '\0');
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(wide.data()));
    size_t inLeft = wide.size() * sizeof(wchar_t);
    char* out = text.data();
    size_t outLeft = text.size();
    iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    text.resize(text.size() - outLeft);
    return text;
}

// Arguments are bytes here, printed as they came.
std::string argumentText(const char* argument)
{
    return argument;
}

void printCommandLine() {}
#endif

} // namespace

VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring& path)
{
    pluginPath = path; // the launcher's string lives only for this call
}

VEMORA_UI_MODULE_EXPORT int runMain(int argc, char* argv[])
{
    std::printf("Sample UI module running\n");
    std::printf("  plug-in path: %s\n", utf8(pluginPath).c_str());
    printCommandLine();
    std::printf("  arguments (%d):\n", argc);
    for (int i = 0; i < argc; ++i)
        std::printf("    [%d] %s\n", i, argumentText(argv[i]).c_str());
    std::fflush(stdout);
    return 0;
}
