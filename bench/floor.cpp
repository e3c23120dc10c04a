// The floor for the launcher's start-up cost: only what the launcher must do, without Qt.
// Loads bin/ui_main.dll beside itself by full path, calls setPluginPath and runMain, and
// unloads it. (C++ rather than C: setPluginPath takes a std::wstring.)
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

int main(int argc, char* argv[])
{
    char executable[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0)
        return -1;
    std::string bin(executable, static_cast<size_t>(length));
    bin.resize(bin.rfind('/'));
    bin += "/bin";
    chdir(bin.c_str());
    void* module = dlopen((bin + "/ui_main.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return -1;
    int status = -1;
    auto setPluginPath = reinterpret_cast<void (*)(const std::wstring&)>(dlsym(module, "setPluginPath"));
    auto runMain = reinterpret_cast<int (*)(int, char**)>(dlsym(module, "runMain"));
    if (setPluginPath && runMain) {
        setPluginPath(std::wstring(bin.begin(), bin.end()));
        status = runMain(argc, argv);
    }
    dlclose(module);
    return status;
}
