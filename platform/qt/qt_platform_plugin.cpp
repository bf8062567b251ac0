// Finds and loads a Qt platform plugin by its key, as QGuiApplication would,
// so that a missing one is said in one line instead of Qt's abort.
#include "qt_platform_plugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>

namespace quelmar::platform::qt {

namespace {

// The interface every platform plugin implements (its version left out).
constexpr const char* kPlatformInterface =
    "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface";

QStringList pluginFolders() {
  QStringList folders;
  const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!own.isEmpty()) folders << own;
  for (const QString& path : QCoreApplication::libraryPaths())
    folders << path + QStringLiteral("/platforms");
  folders.removeDuplicates();
  return folders;
}

bool hasKey(const QJsonObject& metaData, const QString& name) {
  if (!metaData.value(QStringLiteral("IID"))
           .toString()
           .startsWith(QLatin1String(kPlatformInterface))) {
    return false;
  }
  const QJsonArray keys =
      metaData.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
  for (const auto& key : keys) {
    if (key.toString().compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Where Debian has the plugins that are not in Qt's base package.
QString debianPackageOf(const QString& name) {
  if (name.startsWith(QLatin1String("wayland"), Qt::CaseInsensitive)) {
    return QStringLiteral(" (Debian's qt6-wayland has it)");
  }
  return {};
}

}  // namespace

QString platformPluginProblem(const QString& name) {
  const QStringList folders = pluginFolders();
  QString loadError;
  for (const QString& folder : folders) {
    const QDir dir(folder);
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
      QPluginLoader loader(dir.filePath(file));
      if (!hasKey(loader.metaData(), name)) continue;
      if (loader.load()) return {};
      if (loadError.isEmpty()) loadError = loader.errorString().simplified();
    }
  }
  if (!loadError.isEmpty()) return loadError;
  return QStringLiteral("not installed in %1%2")
      .arg(folders.isEmpty() ? QStringLiteral("any plugin folder")
                             : folders.join(QStringLiteral(", ")),
           debianPackageOf(name));
}

}  // namespace quelmar::platform::qt
