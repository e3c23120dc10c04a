// The sample UI module with a window: a Qt Widgets application showing the plug-in path and
// its arguments as Qt has them, with a Quit button. Closing the window ends runMain with 0,
// or with N after an argument "--exit-status N".
#include <vemora/qt_application.h>
#include <vemora/ui_module.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString pluginPath;

// The status to end with once the window is closed: N after "--exit-status N", else 0.
int requestedExitStatus(const QStringList& arguments)
{
    const int at = arguments.indexOf(QStringLiteral("--exit-status"));
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : 0;
}

} // namespace

VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring& path)
{
    pluginPath = QString::fromStdWString(path);
}

VEMORA_UI_MODULE_EXPORT int runMain(int argc, char* argv[])
{
    // Qt loads plugins and reads its configuration from the plug-in path alone.
    vemora::QtApplication<QApplication> application(argc, argv, pluginPath);
    const QStringList arguments = QCoreApplication::arguments();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Vemora sample UI"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Plug-in path: %1").arg(pluginPath)));
    QString argumentList = QStringLiteral("Arguments:");
    for (int index = 0; index < arguments.size(); ++index)
        argumentList += QStringLiteral("\n  [%1] %2").arg(index).arg(arguments.at(index));
    layout->addWidget(new QLabel(argumentList));
    auto* quit = new QPushButton(QStringLiteral("Quit"));
    QObject::connect(quit, &QPushButton::clicked, &window, &QWidget::close);
    layout->addWidget(quit);
    window.show();

    const int status = application.exec();
    return status != 0 ? status : requestedExitStatus(arguments);
}
