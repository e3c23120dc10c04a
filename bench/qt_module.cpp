// A UI module that uses Qt Core as a real one does: it starts an application object,
// runs its event loop once round and returns.
#include <vemora/entry_points.h>

#include <QCoreApplication>
#include <QTimer>

VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring&) {}

VEMORA_UI_MODULE_EXPORT int runMain(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return application.exec();
}
