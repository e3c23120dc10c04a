// The application object of a Vemora UI module that uses Qt, made so that its Qt loads
// plugins and reads its configuration from the plug-in path (bin) alone, and obeys nothing of
// the command line or the environment that the module has not admitted:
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
// Vemora.exe runs elevated, from a directory that may be anyone's (a Downloads folder), with
// the command line and the environment of whoever started it. Left to itself, Qt would load
// plugins and read settings from places a standard user controls: it adds the program's
// directory to its plugin paths while the application object is made (and loads the platform
// plugin, the platform theme and the style right then), reads a qt.conf beside the program,
// and obeys dozens of options (-platformpluginpath, -stylesheet, -qmljsdebugger...) and
// variables (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH, QML2_IMPORT_PATH...). QtApplication,
// with Qt 5.15 as it is (no patched Qt needed), admits instead of taking away:
// - The environment, before Qt reads any of it and for the life of the process (programs the
//   module starts inherit it), is reduced to the variables a program of the platform needs
//   (kStandardVariables below), the numbers that size the UI for a person who needs it larger
//   (kScaleVariables), and those the module admits; the variables that name the system's
//   directories and its command interpreter are the system's own (systemVariables), PATH is
//   bin and the system's directories, and QML's disk cache (in the user's cache directory) is
//   off.
// - Qt interprets none of the command line but the options the module admits (Admitted::
//   qtOptions, with their values): the constructor of Qt's application object is given only
//   those. QCoreApplication::arguments() and the module's own code still get every argument as
//   typed (once the object is made: a derived class's constructor sees the admitted ones).
// - Qt's configuration is a qt.conf of the module's own (built into the module by
//   vemora_deploy_qt, which Qt prefers to a file beside the program): Qt's prefix is bin, its
//   plugins are in bin and its translations in bin/translations.
// - bin is Qt's only plugin path from before Qt's constructor runs, so that the program's
//   directory, which the constructor adds, is taken out again in the same step.
//
// What stays the module's: make no Qt call that reads plugin paths before this object is made
// (QCoreApplication::libraryPaths, setLibraryPaths, addLibraryPath, plugin factories such as
// QStyleFactory or QImageReader): Qt reads its paths once, and QtApplication stops the
// process with a fatal message when they were read before it. Plugins and translations the
// module loads itself are loaded by full path from bin, and programs it starts by full path
// (vemora::systemProgram): QProcess with a bare name runs the one beside the launcher first.
#ifndef VEMORA_QT_APPLICATION_H
#define VEMORA_QT_APPLICATION_H

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <QSettings>
#include <stdlib.h>
// Declared as <windows.h> declares them, which a module's code need not include.
extern "C" __declspec(dllimport) unsigned int __stdcall GetSystemDirectoryW(wchar_t* buffer, unsigned int size);
extern "C" __declspec(dllimport) unsigned int __stdcall GetWindowsDirectoryW(wchar_t* buffer, unsigned int size);
extern "C" __declspec(dllimport) wchar_t* __stdcall GetEnvironmentStringsW();
extern "C" __declspec(dllimport) int __stdcall FreeEnvironmentStringsW(wchar_t* block);
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace vemora {

// What a module lets through beyond what every Qt UI module's Qt gets. Each name admitted is
// a way in for whoever starts the elevated program: admit only what names no file, directory,
// library, program or address (docs/security.md has the table of what Qt does with each).
struct Admitted {
    std::vector<std::string> variables;  // environment variables kept as they are, by name
    std::vector<std::string> qtOptions;  // Qt's options that Qt may interpret, as "-reverse"
};

namespace detail {

// --- What differs between the platforms, and nothing else ---

#ifdef _WIN32
inline constexpr Qt::CaseSensitivity kVariableNameCase = Qt::CaseInsensitive;

// What Windows' own programs and Qt need of the environment and is the user's own: the profile,
// the temporary directory, and what the machine and the session are.
inline constexpr const char* kStandardVariables[] = {
    "APPDATA", "COMPUTERNAME", "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "LOGONSERVER", "NUMBER_OF_PROCESSORS",
    "OS", "PATHEXT", "PROCESSOR_ARCHITECTURE", "PROCESSOR_ARCHITEW6432", "PROCESSOR_IDENTIFIER",
    "PROCESSOR_LEVEL", "PROCESSOR_REVISION", "SESSIONNAME", "TEMP", "TMP", "USERDOMAIN",
    "USERDOMAIN_ROAMINGPROFILE", "USERNAME", "USERPROFILE",
    // Wine's GetUserNameW reads it, where Windows asks the system: without it, under wine,
    // CryptoAPI verifies no signature, and HTTPS fails. Nothing reads it on Windows.
    "WINEUSERNAME",
};

// Sets a variable of the process's environment, or removes it (value null), through the C
// runtime's wide environment, which Qt reads and which programs the module starts inherit, so
// that any path survives whatever the ANSI code page.
inline void setEnvironmentVariable(const std::string& name, const QString* value)
{
    _wputenv_s(QString::fromStdString(name).toStdWString().c_str(), value ? value->toStdWString().c_str() : L"");
}

inline std::vector<std::string> environmentVariableNames()
{
    std::vector<std::string> names;
    wchar_t* const block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) {
        const QString variable = QString::fromWCharArray(entry);
        // "=C:=C:\..." and the like: the command interpreter's current directories, not variables.
        if (!variable.startsWith(QLatin1Char('=')))
            names.push_back(variable.section(QLatin1Char('='), 0, 0).toStdString());
    }
    FreeEnvironmentStringsW(block);
    return names;
}

// A directory of the system's (GetSystemDirectoryW, GetWindowsDirectoryW); empty should the
// call fail.
inline QString systemPath(unsigned int (__stdcall *get)(wchar_t*, unsigned int))
{
    wchar_t path[260] = L"";
    const unsigned int length = get(path, 260);
    return length > 0 && length < 260 ? QDir::fromNativeSeparators(QString::fromWCharArray(path, static_cast<int>(length)))
                                      : QString();
}

// The directories where the system's programs are, in the order Windows searches them.
inline QStringList systemProgramDirectories()
{
    return {systemPath(GetSystemDirectoryW), systemPath(GetWindowsDirectoryW)};
}

// The variables that name the system's directories and its command interpreter, as the system
// has them, whatever the caller's environment said: Windows expands %SystemRoot% and %windir%
// in paths it reads from the registry with the process's own values. A 32-bit process reads
// the registry's 32-bit view, and so gets the program directories Windows gives it.
inline std::vector<std::pair<std::string, QString>> systemVariables()
{
    const QString windows = QDir::toNativeSeparators(systemPath(GetWindowsDirectoryW));
    const QString system = QDir::toNativeSeparators(systemPath(GetSystemDirectoryW));
    const QString drive = windows.left(2);
    const QSettings versions(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                             QSettings::NativeFormat);
    const QSettings profiles(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"),
                             QSettings::NativeFormat);
    auto expanded = [&](const QVariant& value) {
        return value.toString().replace(QStringLiteral("%SystemDrive%"), drive, Qt::CaseInsensitive)
                                .replace(QStringLiteral("%SystemRoot%"), windows, Qt::CaseInsensitive);
    };
    const QString programData = expanded(profiles.value(QStringLiteral("ProgramData")));
    return {{"SystemRoot", windows},
            {"windir", windows},
            {"SystemDrive", drive},
            {"ComSpec", system.isEmpty() ? QString() : system + QStringLiteral("\\cmd.exe")},
            {"ProgramFiles", expanded(versions.value(QStringLiteral("ProgramFilesDir")))},
            {"ProgramFiles(x86)", expanded(versions.value(QStringLiteral("ProgramFilesDir (x86)")))},
            {"ProgramW6432", expanded(versions.value(QStringLiteral("ProgramW6432Dir")))},
            {"CommonProgramFiles", expanded(versions.value(QStringLiteral("CommonFilesDir")))},
            {"CommonProgramFiles(x86)", expanded(versions.value(QStringLiteral("CommonFilesDir (x86)")))},
            {"CommonProgramW6432", expanded(versions.value(QStringLiteral("CommonW6432Dir")))},
            {"ProgramData", programData},
            {"ALLUSERSPROFILE", programData},
            {"PUBLIC", expanded(profiles.value(QStringLiteral("Public")))}};
}

// The launcher unloads a module when runMain returns; its Qt DLLs go with it.
inline void keepModuleMapped() {}

// The C runtime's copy of the arguments, pointed at those Qt is given while its application
// object is made: Qt compares the two to know that GetCommandLineW() still speaks for its
// arguments, and then reads every argument from there in Unicode, as typed. Put back by
// restore(), or at the latest when it goes.
class ArgumentsAsQtIsGiven {
public:
    ArgumentsAsQtIsGiven(int argc, char** argv)
        : argc_(__argc)
        , argv_(__argv)
    {
        __argc = argc;
        __argv = argv;
    }
    ArgumentsAsQtIsGiven(const ArgumentsAsQtIsGiven&) = delete;
    ArgumentsAsQtIsGiven& operator=(const ArgumentsAsQtIsGiven&) = delete;
    ~ArgumentsAsQtIsGiven() { restore(); }

    void restore()
    {
        __argc = argc_;
        __argv = argv_;
    }

private:
    int argc_;
    char** argv_;
};
#else
inline constexpr Qt::CaseSensitivity kVariableNameCase = Qt::CaseSensitive;

// What a Linux desktop session needs: the display, the user and home, the runtime directory,
// the locale, the time zone and the temporary directory.
inline constexpr const char* kStandardVariables[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "HOME", "USER", "LOGNAME",
    "LANG", "LANGUAGE", "LC_ALL", "LC_ADDRESS", "LC_COLLATE", "LC_CTYPE", "LC_IDENTIFICATION", "LC_MEASUREMENT",
    "LC_MESSAGES", "LC_MONETARY", "LC_NAME", "LC_NUMERIC", "LC_PAPER", "LC_TELEPHONE", "LC_TIME", "TZ", "TMPDIR",
};

// (Names and values as the bytes they are.)
inline void setEnvironmentVariable(const std::string& name, const QString* value)
{
    if (value)
        qputenv(name.c_str(), QFile::encodeName(*value));
    else
        qunsetenv(name.c_str());
}

inline std::vector<std::string> environmentVariableNames()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry)
        names.emplace_back(*entry, std::strcspn(*entry, "="));
    return names;
}

inline QStringList systemProgramDirectories()
{
    return {QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
}

// The system's directories are in no variable.
inline std::vector<std::pair<std::string, QString>> systemVariables()
{
    return {};
}

// The launcher unloads a module when runMain returns, but the system's Qt stays loaded and
// keeps pointers into the module's own data (the text of a QStringLiteral given to
// setOrganizationName or QSettings, ...), which its exit handlers read: a Qt module stays
// mapped until the process ends.
[[gnu::visibility("hidden")]] inline void insideTheModule() {}

inline void keepModuleMapped()
{
    Dl_info module;
    if (!dladdr(reinterpret_cast<void*>(&insideTheModule), &module) || !module.dli_fname
        || !dlopen(module.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
        qWarning("vemora::QtApplication: the module cannot be kept mapped; Qt may crash at exit");
}

class ArgumentsAsQtIsGiven {
public:
    ArgumentsAsQtIsGiven(int, char**) {}
    void restore() {}
};
#endif

// --- The same on every platform ---

// Numbers that size the UI, which a person who needs it larger sets: none of them names
// anything Qt loads or reads.
inline constexpr const char* kScaleVariables[] = {
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI", "QT_DEVICE_PIXEL_RATIO",
};

// Qt 5.15's options that take the next argument as their value (or after '='): an admitted
// one brings its value along.
inline constexpr const char* kQtOptionsWithValues[] = {
    "-platformpluginpath", "-platform", "-platformtheme", "-plugin", "-qwindowgeometry", "-geometry",
    "-qwindowtitle", "-title", "-qwindowicon", "-icon", "-session", "-style", "-stylesheet", "-qmljsdebugger",
    "-display", "-name", "-visual",
};

// The environment reduced to what is admitted, the system's own variables as the system has
// them, PATH: bin, then the system's directories; and QML's disk cache off.
inline void admitEnvironment(const QString& pluginPath, const Admitted& admitted)
{
    std::vector<std::string> names(std::begin(kStandardVariables), std::end(kStandardVariables));
    names.insert(names.end(), std::begin(kScaleVariables), std::end(kScaleVariables));
    names.insert(names.end(), admitted.variables.begin(), admitted.variables.end());
    for (const std::string& variable : environmentVariableNames()) {
        const auto isVariable = [&variable](const std::string& name) {
            return QLatin1String(variable.c_str()).compare(QLatin1String(name.c_str()), kVariableNameCase) == 0;
        };
        if (std::none_of(names.begin(), names.end(), isVariable))
            setEnvironmentVariable(variable, nullptr);
    }
    for (const auto& [name, value] : systemVariables())
        setEnvironmentVariable(name, value.isEmpty() ? nullptr : &value);
    QStringList searchPath{pluginPath};
    searchPath += systemProgramDirectories();
    searchPath.removeAll(QString());
    for (QString& directory : searchPath)
        directory = QDir::toNativeSeparators(directory);
    const QString path = searchPath.join(QDir::listSeparator());
    setEnvironmentVariable("PATH", &path);
    // Compiled QML is cached in the user's cache directory, where the user can put a forged
    // one in place of a QML file of bin's or the resources': none is read or written.
    const QString disabled = QStringLiteral("1");
    setEnvironmentVariable("QML_DISABLE_DISK_CACHE", &disabled);
}

// The option an argument is ("-style" for "-style", "--style" and "-style=fusion"), or nothing.
inline std::string optionOf(const char* argument)
{
    if (argument[0] != '-')
        return {};
    std::string option(argument[1] == '-' ? argument + 1 : argument);
    return option.substr(0, option.find('='));
}

// Of the arguments, those Qt is given: the program, and the admitted options with their values;
// then a null. With room for all of them and the null, which Qt's object is left with.
inline std::vector<char*> argumentsForQt(int argc, char** argv, const Admitted& admitted)
{
    std::vector<char*> forQt;
    forQt.reserve(static_cast<size_t>(argc) + 1);
    forQt.push_back(argv[0]);
    for (int index = 1; index < argc; ++index) {
        const std::string option = optionOf(argv[index]);
        if (option.empty()
            || std::find(admitted.qtOptions.begin(), admitted.qtOptions.end(), option) == admitted.qtOptions.end())
            continue;
        const bool takesValue = std::find(std::begin(kQtOptionsWithValues), std::end(kQtOptionsWithValues), option)
                                != std::end(kQtOptionsWithValues);
        if (!takesValue || std::strchr(argv[index], '=') != nullptr) {
            forQt.push_back(argv[index]);
        } else if (index + 1 < argc && argv[index + 1][0] != '-') {
            forQt.push_back(argv[index]);
            forQt.push_back(argv[++index]);
        }
        // (An option whose value is missing, or looks like an option, is not given: Qt's
        // parsers run one after another, and the next would take that value as an option.)
    }
    forQt.push_back(nullptr);
    return forQt;
}

// Everything that must hold before Qt's constructor runs, and the arguments it is given; a
// base of QtApplication, so that it is made first and lives as long as the application.
class PluginPathOnly {
protected:
    PluginPathOnly(int argc, char** argv, const QString& pluginPath, const Admitted& admitted)
        : pluginPath_(QDir(pluginPath).canonicalPath())
        , launcherDirectory_(QDir(pluginPath + QStringLiteral("/..")).canonicalPath())
        , arguments_(argv, argv + argc)
        , argumentsForQt_(argumentsForQt(argc, argv, admitted))
        , argc_(static_cast<int>(argumentsForQt_.size()) - 1)
        , cRuntimeArguments_(argc_, argumentsForQt_.data())
    {
        if (pluginPath_.isEmpty() || launcherDirectory_.isEmpty())
            qFatal("vemora::QtApplication: the plug-in path %s is not a directory", qPrintable(pluginPath));
        if (!QFile::exists(QStringLiteral(":/qt/etc/qt.conf")))
            qFatal("vemora::QtApplication: the module has no qt.conf of its own; vemora_deploy_qt() builds it in");
        keepModuleMapped();
        admitEnvironment(QDir::toNativeSeparators(pluginPath_), admitted);
        // Qt's plugin paths, read now for the first time, with the launcher's directory among
        // them (named in QT_PLUGIN_PATH for this one read). Once bin is made the only one, the
        // constructor takes every path read here out of the paths it finds, the launcher's
        // directory included.
        setEnvironmentVariable("QT_PLUGIN_PATH", &launcherDirectory_);
        const bool launcherDirectoryRead = QCoreApplication::libraryPaths().contains(launcherDirectory_);
        setEnvironmentVariable("QT_PLUGIN_PATH", nullptr);
        if (!launcherDirectoryRead)
            qFatal("vemora::QtApplication: Qt's plugin paths were read before the application object was made, "
                   "or the launcher's directory %s cannot be named in QT_PLUGIN_PATH", qPrintable(launcherDirectory_));
        QCoreApplication::setLibraryPaths({pluginPath_});
    }

    // After Qt's constructor: every argument is the application's again, and bin, and nothing
    // else, is where Qt looks.
    void afterQtIsMade()
    {
        cRuntimeArguments_.restore();
        // Within the room argumentsForQt() made: the storage Qt holds stays where it is.
        argumentsForQt_.resize(arguments_.size() + 1);
        std::copy(arguments_.begin(), arguments_.end(), argumentsForQt_.begin());
        argumentsForQt_.back() = nullptr;
        argc_ = static_cast<int>(arguments_.size());
        for (const QString& path : QCoreApplication::libraryPaths()) {
            if (QDir(path).canonicalPath() != pluginPath_)
                qFatal("vemora::QtApplication: Qt looks for plugins in %s", qPrintable(path));
        }
        QCoreApplication::setLibraryPaths({pluginPath_});
    }

    // (Not named as QCoreApplication's members are: a module calls application.arguments().)
    int& qtArgumentCount() { return argc_; }
    char** qtArgumentVector() { return argumentsForQt_.data(); }

private:
    QString pluginPath_;
    QString launcherDirectory_;
    std::vector<char*> arguments_;
    // What Qt's object holds on to: it is given the admitted arguments, and left with all (in
    // the same storage: argumentsForQt() made room for them).
    std::vector<char*> argumentsForQt_;
    int argc_;
    ArgumentsAsQtIsGiven cRuntimeArguments_;
};

} // namespace detail

// The full path of a program of the system's (whoami.exe, cmd.exe; on Linux, env), for
// QProcess: given a bare name, Windows runs a program of that name beside the launcher first.
// Empty when the system has no such program.
inline QString systemProgram(const QString& name)
{
    for (const QString& directory : detail::systemProgramDirectories()) {
        const QString path = QDir(directory).filePath(name);
        if (QFile::exists(path))
            return QDir::toNativeSeparators(path);
    }
    return {};
}

// Application: QApplication, QGuiApplication or QCoreApplication, or a class of the module's
// own derived from one of them with the same constructor.
template <class Application>
class QtApplication : private detail::PluginPathOnly, public Application {
public:
    QtApplication(int argc, char** argv, const QString& pluginPath, const Admitted& admitted = {})
        : detail::PluginPathOnly(argc, argv, pluginPath, admitted)
        , Application(qtArgumentCount(), qtArgumentVector())
    {
        afterQtIsMade();
    }
};

} // namespace vemora

#endif
