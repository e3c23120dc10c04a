#include "platform.h"

#include <cerrno>
#include <dlfcn.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct DecodedCharacter {
    char32_t codePoint;
    size_t length; // 0 when the text does not start with a well-formed sequence
};

DecodedCharacter decodeUtf8(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return {lead, 1};

    size_t length;
    char32_t codePoint;
    char32_t smallest; // anything below is an overlong form
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < length)
        return {0, 0};
    for (size_t k = 1; k < length; ++k) {
        const auto continuation = static_cast<unsigned char>(text[k]);
        if ((continuation & 0xC0) != 0x80)
            return {0, 0};
        codePoint = codePoint << 6 | (continuation & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < smallest || codePoint > 0x10FFFF || surrogate)
        return {0, 0};
    return {codePoint, length};
}

} // namespace

NativePath executablePath()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

NativePath parentPath(const NativePath& path)
{
    const size_t last = path.rfind('/');
    if (last == NativePath::npos)
        return {};
    const size_t end = path.find_last_not_of('/', last);
    // The root keeps its separator.
    return end == NativePath::npos ? "/" : path.substr(0, end + 1);
}

NativePath joinPath(const NativePath& directory, const char* component)
{
    if (directory.empty() || directory.back() == '/')
        return directory + component;
    return directory + '/' + component;
}

bool exists(const NativePath& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool setWorkingDirectory(const NativePath& directory)
{
    return chdir(directory.c_str()) == 0;
}

// The last error is errno. dlopen reports its failures only as text and leaves errno as
// it was, so a failed load sets it here: why the file cannot be reached, or ENOEXEC when
// it is there but cannot be loaded.
LibraryHandle loadLibrary(const NativePath& file)
{
    LibraryHandle library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && access(file.c_str(), F_OK) == 0)
        errno = ENOEXEC;
    return library;
}

Symbol findSymbol(LibraryHandle library, const char* name)
{
    return dlsym(library, name);
}

void unloadLibrary(LibraryHandle library)
{
    dlclose(library);
}

std::uint32_t lastError()
{
    return static_cast<std::uint32_t>(errno);
}

// Native paths are UTF-8 here. Decoded by hand: the standard library's conversion throws
// unless the program sets a global locale. A byte that does not start a well-formed
// sequence becomes U+FFFD.
std::wstring wideText(const NativePath& path)
{
    std::string_view text = path;
    std::wstring wide;
    wide.reserve(text.size());
    while (!text.empty()) {
        const DecodedCharacter decoded = decodeUtf8(text);
        wide.push_back(decoded.length ? static_cast<wchar_t>(decoded.codePoint) : L'\uFFFD');
        text.remove_prefix(decoded.length ? decoded.length : 1);
    }
    return wide;
}

} // namespace platform
