// A Vemora UI module's QML engine, made to take QML, JavaScript and QML modules from bin and
// the resources alone:
//
//   #include <vemora/qml_engine.h>
//
//   vemora::QtApplication<QGuiApplication> application(argc, argv, pluginPath);
//   QQmlApplicationEngine engine;
//   vemora::confineToPluginPath(engine, pluginPath);
//   engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
//
// (or with the engine of a QQuickView or a QQuickWidget, before it loads anything). Left to
// itself, a QML engine looks for the modules a document imports, and for the plugins their
// qmldir files name, in the program's directory (the launcher's, which may be anyone's), in
// the directories QML2_IMPORT_PATH and QML_IMPORT_PATH name, and in Qt's own QML directory;
// and a document may import a directory, make a component or include a script by any URL.
// Confined, it imports from bin/qml (where vemora_deploy_qt(... QML_IMPORTS ...) puts Qt's
// QML modules and where the module puts its own) and from the resources built into the
// module and its Qt, and it loads a plugin a qmldir file names from that qmldir's directory.
// Every QML file, script and qmldir it loads comes from the resources or bin: any other URL
// is refused (with a warning), and so is a file outside bin that a document reads by URL
// (XMLHttpRequest, an image's source); URLs of the network stay the module's to choose. It
// stops the process with a fatal message while a QtQuick/Controls.2 directory stands beside
// the launcher: Qt Quick Controls 2 takes styles from there, whatever the engine's paths.
// What stays the module's: give no engine other import or plugin paths, nor another URL
// interceptor.
#ifndef VEMORA_QML_ENGINE_H
#define VEMORA_QML_ENGINE_H

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

namespace vemora {
namespace detail {

// Owned by the engine it serves, as its child.
class ResourcesAndBinOnly : public QObject, public QQmlAbstractUrlInterceptor {
public:
    ResourcesAndBinOnly(const QString& pluginPath, QQmlEngine& engine)
        : QObject(&engine)
        , bin_(QDir(pluginPath).canonicalPath() + QLatin1Char('/'))
    {
    }

    QUrl intercept(const QUrl& url, DataType type) override
    {
        const bool isCode = type != UrlString;
        if (url.scheme() == QLatin1String("qrc") || (url.isLocalFile() && inBin(url)) || (!isCode && !url.isLocalFile()))
            return url;
        qWarning("vemora::confineToPluginPath: %s is neither in the resources nor in bin; not loaded",
                 qPrintable(url.toString()));
        return QUrl(QStringLiteral("qrc:/vemora/refused"));
    }

private:
    // (Spelt as the file system spells it: a file that is not there is not in bin.)
    bool inBin(const QUrl& url) const
    {
        const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
        return !file.isEmpty() && file.startsWith(bin_);
    }

    QString bin_;
};

} // namespace detail

inline void confineToPluginPath(QQmlEngine& engine, const QString& pluginPath)
{
    const QString controlsStyles = QDir(pluginPath).filePath(QStringLiteral("../QtQuick/Controls.2"));
    if (QDir(controlsStyles).exists())
        qFatal("vemora::confineToPluginPath: %s stands beside the launcher, where Qt Quick Controls 2 takes styles "
               "from; remove it", qPrintable(QDir::cleanPath(controlsStyles)));
    engine.setImportPathList({QStringLiteral("qrc:/qt-project.org/imports"), QDir(pluginPath).filePath(QStringLiteral("qml"))});
    engine.setPluginPathList({QStringLiteral(".")});
    engine.setUrlInterceptor(new detail::ResourcesAndBinOnly(pluginPath, engine));
}

} // namespace vemora

#endif
