// The sample UI module: shows what the launcher handed it and returns a status.
// A real UI module would start its Qt application inside runMain.
#include <vemora/ui_module.h>

#include <cstdio>
#include <string>

namespace {

std::wstring pluginPath;

// The plug-in path as UTF-8, for printing. A wide character is UTF-16 on Windows and
// UTF-32 elsewhere; a surrogate pair is joined, and a lone surrogate is printed as U+FFFD.
std::string utf8(const std::wstring& wide)
{
    std::string text;
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char32_t>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
        else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | c >> 12);
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | c >> 18);
            text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

} // namespace

VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring& path)
{
    pluginPath = path; // the launcher's string lives only for this call
}

VEMORA_UI_MODULE_EXPORT int runMain(int argc, char* argv[])
{
    std::printf("Sample UI module running\n");
    std::printf("  plug-in path: %s\n", utf8(pluginPath).c_str());
    std::printf("  arguments (%d):\n", argc);
    for (int i = 0; i < argc; ++i)
        std::printf("    [%d] %s\n", i, argv[i]);
    std::fflush(stdout);
    return 0;
}
