// A Vemora UI module's QML engine, made to import QML modules from the plug-in path alone:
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
// the directories QML2_IMPORT_PATH and QML_IMPORT_PATH name, and in Qt's own QML directory.
// Confined, it imports from bin/qml (where vemora_deploy_qt(... QML_IMPORTS ...) puts Qt's
// QML modules and where the module puts its own) and from the resources built into the
// module and its Qt, and it loads a plugin a qmldir file names from that qmldir's directory.
// What stays the module's: give no engine other import or plugin paths, and import nothing by
// a URL of the network or of a directory outside bin.
#ifndef VEMORA_QML_ENGINE_H
#define VEMORA_QML_ENGINE_H

#include <QDir>
#include <QQmlEngine>
#include <QString>

namespace vemora {

inline void confineToPluginPath(QQmlEngine& engine, const QString& pluginPath)
{
    engine.setImportPathList({QStringLiteral("qrc:/qt-project.org/imports"), QDir(pluginPath).filePath(QStringLiteral("qml"))});
    engine.setPluginPathList({QStringLiteral(".")});
}

} // namespace vemora

#endif
