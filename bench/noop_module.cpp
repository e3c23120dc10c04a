// A UI module that does nothing: what is left is the launcher's own cost.
#include <vemora/entry_points.h>

VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring&) {}

VEMORA_UI_MODULE_EXPORT int runMain(int, char*[])
{
    return 0;
}
