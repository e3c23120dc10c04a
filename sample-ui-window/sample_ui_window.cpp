// The sample UI module with a window: a Qt Widgets application showing the plug-in path and
// its arguments as Qt has them, a picture (a JPEG) and, in a standard button box, Help (Qt's
// about box) and Close; its window icon is an SVG. Qt's own texts, the buttons', come in the
// system's language where Qt has a translation deployed (Simplified Chinese here). Closing
// the window ends runMain with 0, or with N after an argument "--exit-status N". After an
// argument "--print-texts" it prints what its buttons say, once the window shows, and its
// arguments as Qt has them.
#include <vemora/qt_application.h>
#include <vemora/entry_points.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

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
    // Qt's texts in the system's language, from its catalogue in bin/translations.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        application.installTranslator(&qtTexts);
    application.setWindowIcon(QIcon(QStringLiteral(":/sample/vemora.svg")));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Vemora sample UI"));
    auto* layout = new QVBoxLayout(&window);
    auto* picture = new QLabel;
    picture->setPixmap(QPixmap(QStringLiteral(":/sample/photo.jpg")));
    layout->addWidget(picture);
    layout->addWidget(new QLabel(QStringLiteral("Plug-in path: %1").arg(pluginPath)));
    QString argumentList = QStringLiteral("Arguments:");
    for (int index = 0; index < arguments.size(); ++index)
        argumentList += QStringLiteral("\n  [%1] %2").arg(index).arg(arguments.at(index));
    layout->addWidget(new QLabel(argumentList));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Help | QDialogButtonBox::Close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &window, &QWidget::close);
    QObject::connect(buttons, &QDialogButtonBox::helpRequested, &window, [&window] { QMessageBox::aboutQt(&window); });
    layout->addWidget(buttons);
    window.show();
    if (arguments.contains(QStringLiteral("--print-texts"))) {
        QStringList texts;
        for (const QAbstractButton* button : buttons->buttons())
            texts << button->text();
        std::printf("buttons: %s\n", texts.join(QStringLiteral(" | ")).toUtf8().constData());
        std::printf("arguments: %s\n", arguments.mid(1).join(QStringLiteral(" | ")).toUtf8().constData());
        std::fflush(stdout);
    }

    const int status = application.exec();
    return status != 0 ? status : requestedExitStatus(arguments);
}
