// Hands control to the application's UI module, bin/ui_main.dll beside the executable.
#pragma once

#include "platform.h"
#include "scoped_native_library.h"

class ModuleLauncher {
public:
    // Finds the bin directory, makes it the working directory when it exists, loads the
    // UI module from it and logs the platform's error code for that load. Loads nothing
    // when the executable's own full path cannot be found.
    ModuleLauncher();
    ModuleLauncher(const ModuleLauncher&) = delete;
    ModuleLauncher& operator=(const ModuleLauncher&) = delete;

    // Hands the module its plug-in path and the command line. Returns runMain's result,
    // or -1 when the module is not loaded or lacks an entry point.
    int run(int argc, char* argv[]);

private:
    // Logs the platform's last error code, the outcome of finding and loading the module.
    static void reportLoadError();

    ScopedNativeLibrary module;
    platform::NativePath executablePath;
    platform::NativePath binDirectory;
};
