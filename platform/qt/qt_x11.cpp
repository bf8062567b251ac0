// The X11 side of the Qt backend, over xcb (qt_x11.h).
#include "qt_x11.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>

namespace quelmar::platform::qt {
namespace {

// Null before the application object exists or when Qt runs on a platform other than X11. The
// connection stays Qt's own, so callers must not disconnect it.
xcb_connection_t* x11Connection() {
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

// The Motif window manager hints and their bits.
struct MotifWmHints {
  // Tells the reader which of the fields below count; inputMode and status stay zero and
  // unflagged.
  std::uint32_t flags;
  std::uint32_t functions;
  std::uint32_t decorations;
  std::int32_t inputMode;
  std::uint32_t status;
};
constexpr std::uint32_t kHintsFunctions = 1, kHintsDecorations = 2;
constexpr std::uint32_t kFunctionResize = 2, kFunctionMove = 4, kFunctionMinimize = 8,
                        kFunctionMaximize = 16, kFunctionClose = 32;
constexpr std::uint32_t kDecorBorder = 2, kDecorResizeHandle = 4, kDecorTitle = 8, kDecorMenu = 16,
                        kDecorMinimize = 32, kDecorMaximize = 64;

}  // namespace

void askForDecorations(QWidget* window, const WindowDecorations& decorations) {
  xcb_connection_t* connection = x11Connection();
  if (connection == nullptr || window == nullptr) return;
  static const char kName[] = "_MOTIF_WM_HINTS";
  // Passing 0 for only_if_exists creates the atom if needed, and the length leaves out the
  // terminating zero. The reply is ours to free.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  if (atom == nullptr) return;
  // The bits start at the fixed minimum and only grow: functions are 4 | 32 = 36, and a minimize
  // box makes them 44.
  MotifWmHints hints{kHintsFunctions | kHintsDecorations, kFunctionMove | kFunctionClose,
                     kDecorBorder | kDecorTitle | kDecorMenu, 0, 0};
  if (decorations.minimizeBox) {
    hints.functions |= kFunctionMinimize;
    hints.decorations |= kDecorMinimize;
  }
  if (decorations.maximizeBox) {
    hints.functions |= kFunctionMaximize;
    hints.decorations |= kDecorMaximize;
  }
  if (decorations.sizingFrame) {
    hints.functions |= kFunctionResize;
    hints.decorations |= kDecorResizeHandle;
  }
  // The struct goes out as 20 / 4 = 5 items of 32 bits, replacing any hints set before.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                      atom->atom, atom->atom, 32, sizeof hints / 4, &hints);
  // xcb buffers requests, so without the flush the change could wait unsent.
  xcb_flush(connection);
  free(atom);
}

bool isDestructionOf(const QByteArray& eventType, void* message, const QWidget* window) {
  // The created test must come before winId() below, which would otherwise create a native window
  // just to compare it.
  if (eventType != "xcb_generic_event_t" || message == nullptr || window == nullptr ||
      !window->testAttribute(Qt::WA_WState_Created)) {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent by another client, so 0x91 and 0x11 both count as DestroyNotify.
  if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
  const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
  return destroyed->window == static_cast<xcb_window_t>(window->winId());
}

X11DisplayProbe::X11DisplayProbe() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a non-null object even on failure, so only this call tells whether the
  // display opened.
  opens_ = xcb_connection_has_error(connection) == 0;
  connection_ = connection;
}

X11DisplayProbe::~X11DisplayProbe() {
  // A failed connection needs this too, to release its memory.
  xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
}

}  // namespace quelmar::platform::qt
