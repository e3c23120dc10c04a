#include "module_launcher.h"

#include <vemora/entry_points.h>

#include <QDebug>

ModuleLauncher::ModuleLauncher()
    : executablePath(platform::executablePath())
    , binDirectory(platform::joinPath(platform::parentPath(executablePath), "bin"))
{
    // Without its own full path the launcher cannot tell where bin is. A bin relative to
    // the directory it was started from could be anyone's, so it loads nothing then.
    if (executablePath.empty()) {
        reportLoadError();
        return;
    }

    // The module runs with bin as the working directory. Something at bin that cannot be
    // entered (a file, say) leaves the directory as it is, and the load below fails.
    if (platform::exists(binDirectory)) {
        platform::setWorkingDirectory(binDirectory);
        // Every library the process loads by name from now on, for the module and for the
        // system's own libraries alike, comes from bin or the system directory: never from
        // beside the launcher, which may be anyone's to write to. Where that cannot be
        // arranged, the module is not loaded at all.
        if (!platform::restrictLibrarySearch(binDirectory)) {
            reportLoadError();
            return;
        }
    }

    const platform::NativePath modulePath = platform::joinPath(binDirectory, "ui_main.dll");
    module = ScopedNativeLibrary(modulePath);
    reportLoadError();
}

void ModuleLauncher::reportLoadError()
{
    // Read before anything else can touch the thread's last error.
    const std::uint32_t errorCode = platform::lastError();
    qDebug() << "Error Code:" << errorCode;
}

int ModuleLauncher::run(int argc, char* argv[])
{
    if (!module.isLoaded())
        return -1;

    const auto setPluginPath = module.function<vemora::SetPluginPathFunction>("setPluginPath");
    if (!setPluginPath)
        return -1;
    setPluginPath(platform::wideText(binDirectory));

    const auto runMain = module.function<vemora::RunMainFunction>("runMain");
    if (!runMain)
        return -1;
    return runMain(argc, argv);
}
