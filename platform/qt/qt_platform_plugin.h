// Qt's platform plugins, looked for before Qt starts: a QGuiApplication
// whose platform plugin is missing, or does not load, aborts the process
// (status 134) with a message that blames the installation.
#pragma once

#include <QString>

namespace quelmar::platform::qt {

// Why Qt could not load its platform plugin `name` (a QT_QPA_PLATFORM entry
// without its ":options", e.g. "wayland", "xcb", "offscreen"), in one line
// without a line break; empty when a plugin with that key is installed and
// loads. Looks where Qt does: QT_QPA_PLATFORM_PLUGIN_PATH, then the
// "platforms" folder of every library path (Qt's own and QT_PLUGIN_PATH's).
// Keys match in any case, as Qt matches them. A plugin that loads stays
// loaded; Qt takes it from there.
QString platformPluginProblem(const QString& name);

}  // namespace quelmar::platform::qt
