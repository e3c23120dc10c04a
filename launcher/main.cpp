/*
 * The constructor loads the module; run's result becomes the exit status.
 */
#include "module_launcher.h"

int main(int argc, char* argv[])
{
    ModuleLauncher launcher;
    return launcher.run(argc, argv);
}
