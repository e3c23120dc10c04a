// The application object of a Vemora UI module that uses Qt, made so that its Qt loads
// plugins and reads its configuration from the plug-in path (bin) alone, whatever the
// command line, the environment or the launcher's directory hold:
//
//   #include <vemora/entry_points.h>
//   #include <vemora/qt_application.h>
//   #include <QApplication>
//
//   VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring& path)
//   {
//       pluginPath = QString::fromStdWString(path);   // a copy; nothing else of Qt here
//   }
//
//   VEMORA_UI_MODULE_EXPORT int runMain(int argc, char* argv[])
//   {
//       vemora::QtApplication<QApplication> application(argc, argv, pluginPath);
//       ...
//       return application.exec();
//   }
//
// Vemora.exe runs elevated, from a directory that may be anyone's (a Downloads folder), and
// hands the module the command line as typed. Left to itself, Qt would load plugins and read
// settings from places a standard user controls: it adds the program's directory to its
// plugin paths while the application object is made (and loads the platform plugin, the
// platform theme and the style right then), reads a qt.conf beside the program, and follows
// -platformpluginpath, QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH. QtApplication, with
// Qt 5.15 as it is (no patched Qt needed):
// - gives Qt a qt.conf of the module's own (built into the module by vemora_deploy_qt, which
//   Qt prefers to a file beside the program): Qt's prefix is bin, its plugins are in bin
//   and its translations in bin/translations;
// - makes bin Qt's only plugin path before Qt's constructor runs, so that the program's
//   directory, which the constructor adds, is taken out again in the same step;
// - drops what names another plugin directory: the value of -platformpluginpath (Qt still
//   takes the option out of the arguments), and, for the life of the process, the variables
//   that name directories for Qt to load code from (QT_PLUGIN_PATH,
//   QT_QPA_PLATFORM_PLUGIN_PATH, QML2_IMPORT_PATH, QML_IMPORT_PATH, and Qt Quick Controls'
//   QT_QUICK_CONTROLS_STYLE_PATH, whose styles are QML) or a library
//   (QT_OPENGL_DLL, which a Qt with dynamic OpenGL loads when a window first draws): the
//   programs the module starts inherit the environment without them.
// Options that choose among the plugins in bin keep working (-style, -platform, -platformtheme,
// -plugin and their variables): what they name is looked for in bin alone. The arguments Qt
// leaves to the module (QCoreApplication::arguments()) are what the user typed, but for the
// options Qt takes out.
//
// What stays the module's: make no Qt call that reads plugin paths before this object is made
// (QCoreApplication::libraryPaths, setLibraryPaths, addLibraryPath, plugin factories such as
// QStyleFactory or QImageReader): Qt reads its paths once, and QtApplication stops the
// process with a fatal message when they were read before it. Plugins and translations the
// module loads itself are loaded by full path from bin.
#ifndef VEMORA_QT_APPLICATION_H
#define VEMORA_QT_APPLICATION_H

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <stdlib.h>
#endif

namespace vemora {
namespace detail {

// Sets a variable of the process's environment, or removes it (value null). On Windows through
// the C runtime's wide environment, which Qt reads and which programs the module starts
// inherit, so that any path survives whatever the ANSI code page.
inline void setEnvironmentVariable(const char* name, const QString* value)
{
#ifdef _WIN32
    _wputenv_s(QString::fromLatin1(name).toStdWString().c_str(), value ? value->toStdWString().c_str() : L"");
#else
    if (value)
        qputenv(name, QFile::encodeName(*value));
    else
        qunsetenv(name);
#endif
}

// The variables that name directories (or a library) for Qt to load code from: taken out of
// the environment for the life of the process, so that neither the module's Qt nor a program
// the module starts obeys them.
constexpr const char* kDirectoryVariables[] = {
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML2_IMPORT_PATH", "QML_IMPORT_PATH",
    "QT_QUICK_CONTROLS_STYLE_PATH", "QT_OPENGL_DLL",
};

// Everything that must hold before Qt's constructor runs, and the arguments it is given; a
// base of QtApplication, so that it is made first and lives as long as the application.
class PluginPathOnly {
protected:
    PluginPathOnly(int argc, char** argv, const QString& pluginPath)
        : pluginPath_(QDir(pluginPath).canonicalPath())
        , launcherDirectory_(QDir(pluginPath + QStringLiteral("/..")).canonicalPath())
        , argc_(argc)
        , argv_(argv, argv + argc)
    {
        if (pluginPath_.isEmpty() || launcherDirectory_.isEmpty())
            qFatal("vemora::QtApplication: the plug-in path %s is not a directory", qPrintable(pluginPath));
        if (!QFile::exists(QStringLiteral(":/qt/etc/qt.conf")))
            qFatal("vemora::QtApplication: the module has no qt.conf of its own; vemora_deploy_qt() builds it in");
        for (const char* name : kDirectoryVariables)
            setEnvironmentVariable(name, nullptr);
        setEnvironmentVariable("QT_PLUGIN_PATH", &launcherDirectory_);
        // Qt's plugin paths, read now for the first time: the launcher's directory (from
        // QT_PLUGIN_PATH, for now) among them. Once bin is made the only one, the
        // constructor takes every path read here out of the paths it finds, the launcher's
        // directory included.
        if (!QCoreApplication::libraryPaths().contains(launcherDirectory_))
            qFatal("vemora::QtApplication: Qt's plugin paths were read before the application object was made, "
                   "or the launcher's directory %s cannot be named in QT_PLUGIN_PATH", qPrintable(launcherDirectory_));
        QCoreApplication::setLibraryPaths({pluginPath_});
        // -platformpluginpath DIR: Qt takes both out of the arguments; it gets an empty DIR.
        for (int index = 1; index + 1 < argc_; ++index) {
            if (std::strcmp(argv_[index], "-platformpluginpath") == 0 || std::strcmp(argv_[index], "--platformpluginpath") == 0)
                argv_[++index] = noPlatformPluginPath_;
        }
        argv_.push_back(nullptr);
    }

    // After Qt's constructor: bin, and nothing else, is where Qt looks.
    void checkPluginPaths()
    {
        setEnvironmentVariable("QT_PLUGIN_PATH", nullptr);
        for (const QString& path : QCoreApplication::libraryPaths()) {
            if (QDir(path).canonicalPath() != pluginPath_)
                qFatal("vemora::QtApplication: Qt looks for plugins in %s", qPrintable(path));
        }
        QCoreApplication::setLibraryPaths({pluginPath_});
    }

    // (Not named as QCoreApplication's members are: a module calls application.arguments().)
    int& qtArgumentCount() { return argc_; }
    char** qtArgumentVector() { return argv_.data(); }

private:
    QString pluginPath_;
    QString launcherDirectory_;
    char noPlatformPluginPath_[1] = {'\0'};
    int argc_;
    std::vector<char*> argv_;
};

} // namespace detail

// Application: QApplication, QGuiApplication or QCoreApplication, or a class of the module's
// own derived from one of them with the same constructor.
template <class Application>
class QtApplication : private detail::PluginPathOnly, public Application {
public:
    QtApplication(int argc, char** argv, const QString& pluginPath)
        : detail::PluginPathOnly(argc, argv, pluginPath)
        , Application(qtArgumentCount(), qtArgumentVector())
    {
        checkPluginPaths();
    }
};

} // namespace vemora

#endif
