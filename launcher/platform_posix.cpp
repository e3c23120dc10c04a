#include "platform.h"

#include <QString>

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

// The dynamic loader looks for a library loaded by name only where LD_LIBRARY_PATH, the
// loading object's run path and the system's configuration say: never in the executable's
// directory or the working directory, unless told to. Nothing to restrict.
bool restrictLibrarySearch(const NativePath&)
{
    return true;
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

// Native paths are UTF-8 here, decoded by Qt: the standard library's conversion throws
// unless the program sets a global locale. A byte that does not start a well-formed
// sequence becomes U+FFFD.
std::wstring wideText(const NativePath& path)
{
    return QString::fromUtf8(path.data(), static_cast<int>(path.size())).toStdWString();
}

} // namespace platform
