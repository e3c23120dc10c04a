// A UI module that does nothing: what is left is the launcher's own cost.
#include <vemora/ui_module.h>

VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring&) {}

VEMORA_UI_MODULE_EXPORT int runMain(int, char*[])
{
    return 0;
}
