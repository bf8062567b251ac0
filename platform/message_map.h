// Message maps: a class's table of the window messages and commands it
// handles, each entry naming the handler, written to read like the table
// of messages and handlers it implements:
//
//   static const MessageMap map(&CDialog::classMessageMap(), {
//       onCommand(ID_HELP, &CMyApp::OnHelp),
//       onButtonClicked(IDC_GO, &CMyDlg::OnGo),
//   });
//
// A message missing from a class's entries is looked up in its base's map.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "window_types.h"

class CCmdTarget;

struct MessageMapEntry {
  UINT message;     // the window message; WM_COMMAND for commands
  UINT notifyCode;  // for WM_COMMAND: BN_CLICKED, or 0 for a menu or accelerator command
  UINT id;          // for WM_COMMAND: the command or control id
  // Calls the handler on the target, returning the message's result.
  std::function<LRESULT(CCmdTarget& target, WPARAM wParam, LPARAM lParam)> invoke;
};

class MessageMap {
 public:
  MessageMap(const MessageMap* base, std::initializer_list<MessageMapEntry> entries)
      : base_(base), entries_(entries) {}

  // The entry for a message (and for WM_COMMAND, its code and id), searched
  // in this map then its bases; nullptr when no class handles it.
  const MessageMapEntry* find(UINT message, UINT notifyCode, UINT id) const;

 private:
  const MessageMap* base_;
  std::vector<MessageMapEntry> entries_;
};

// Entries, one maker for each kind of message the shell handles.

#if defined(_WIN32)
// The window messages Win32 delivers to a dialog (painting, the system menu,
// the minimized window's icon, its initialisation); a backend that draws its
// own windows calls the dialog's operations instead.

template <class T>
MessageMapEntry onSysCommand(void (T::*handler)(UINT id, LPARAM lParam)) {
  return {WM_SYSCOMMAND, 0, 0, [handler](CCmdTarget& target, WPARAM wParam, LPARAM lParam) {
            (static_cast<T&>(target).*handler)(static_cast<UINT>(wParam), lParam);
            return LRESULT{0};
          }};
}

template <class T>
MessageMapEntry onPaint(void (T::*handler)()) {
  return {WM_PAINT, 0, 0, [handler](CCmdTarget& target, WPARAM, LPARAM) {
            (static_cast<T&>(target).*handler)();
            return LRESULT{0};
          }};
}

template <class T>
MessageMapEntry onQueryDragIcon(HCURSOR (T::*handler)()) {
  return {WM_QUERYDRAGICON, 0, 0, [handler](CCmdTarget& target, WPARAM, LPARAM) {
            return reinterpret_cast<LRESULT>((static_cast<T&>(target).*handler)());
          }};
}

template <class T>
MessageMapEntry onInitDialog(BOOL (T::*handler)()) {
  return {WM_INITDIALOG, 0, 0, [handler](CCmdTarget& target, WPARAM, LPARAM) {
            return LRESULT{(static_cast<T&>(target).*handler)()};
          }};
}
#endif

// A command from a menu, an accelerator or the system (notify code 0); a
// push button's click also arrives with code 0 (BN_CLICKED).
template <class T>
MessageMapEntry onCommand(UINT id, void (T::*handler)()) {
  return {WM_COMMAND, 0, id, [handler](CCmdTarget& target, WPARAM, LPARAM) {
            (static_cast<T&>(target).*handler)();
            return LRESULT{0};
          }};
}

template <class T>
MessageMapEntry onButtonClicked(UINT id, void (T::*handler)()) {
  MessageMapEntry entry = onCommand(id, handler);
  entry.notifyCode = BN_CLICKED;
  return entry;
}
