// The main dialog on Windows' own dialog manager (run under Wine in CI):
// template 102 loaded through the Win32 backend, driven with real window
// messages from timers inside the modal run. Prints "N passed, N failed"
// last and exits non-zero on any failure.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "form/field_table.h"
#include "form_test_support.h"
#include "observed_app.h"
#include "shell/about_text.h"
#include "shell/transform_dlg.h"

// A global object, so the application exists before main runs the first dialog.
quelmar::testing_support::ObservedApp theApp;

namespace {

int passed = 0;
int failed = 0;

// A failure is only counted and printed, so the remaining checks still run.
void expect(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// Both arguments have to have the same type T, which is why callers write INT_PTR{IDCANCEL} or
// wrap literals in std::string.
template <class T>
void expectEqual(const T& actual, const T& expected, const std::string& what) {
  expect(actual == expected, what);
}

std::string textOf(HWND dialog, int id) {
  char buffer[1024] = {};
  GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
  return buffer;
}

// Types text into a control as the keyboard would, one WM_CHAR at a time.
void typeInto(HWND dialog, int id, const std::string& text) {
  HWND field = GetDlgItem(dialog, id);
  // Selecting from 0 to -1 takes the whole text, and WM_CLEAR deletes it. An empty text therefore
  // just blanks the field.
  SendMessageA(field, EM_SETSEL, 0, -1);
  SendMessageA(field, WM_CLEAR, 0, 0);
  for (char c : text) SendMessageA(field, WM_CHAR, static_cast<WPARAM>(c), 1);
}

void press(HWND dialog, int id) {
  // The click is sent, not posted, so its handler has finished when press returns and the results
  // can be read at once.
  SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void postKey(HWND target, WPARAM key) {
  // Keys are posted so that they pass through the modal loop, where the dialog manager turns Enter
  // and Escape into commands. Sent straight to the field, they would bypass it.
  PostMessageA(target, WM_KEYDOWN, key, 1);
  // A key-up message carries a repeat count of 1 with the top two bits set: the key was down
  // before and is now released.
  PostMessageA(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

// The main dialog with a script that runs from a timer once it is up.
class DialogUnderTest : public CTransformDlg {
 public:
  explicit DialogUnderTest(std::function<void(HWND)> script) : script_(std::move(script)) {}
  // Differs from an empty text, so a run that never reached OK cannot pass for one that reached it
  // with an empty U.
  std::string uAtOk = "(OK not reached)";

 protected:
  BOOL OnInitDialog() override {
    const BOOL result = CTransformDlg::OnInitDialog();
    // A timer callback gets no pointer to the dialog, so it finds the object here. This works
    // because the dialogs run one after another.
    current = this;
    // Timers fire from the message loop, so the script starts only after the dialog has finished
    // its initialisation.
    SetTimer(m_hWnd, kScriptTimer, 10, &onTimer);
    SetTimer(m_hWnd, kWatchdogTimer, 15000, &onTimer);
    return result;
  }
  void OnOK() override {
    // The text has to be read before the base class ends the dialog.
    uAtOk = textOf(m_hWnd, IDC_U);
    CTransformDlg::OnOK();
  }

 private:
  static constexpr UINT_PTR kScriptTimer = 1;
  static constexpr UINT_PTR kWatchdogTimer = 2;
  static inline DialogUnderTest* current = nullptr;

  static void CALLBACK onTimer(HWND window, UINT, UINT_PTR id, DWORD) {
    // Windows timers repeat, so this one is stopped before the script runs; otherwise the script
    // could start again while the dialog is still up.
    KillTimer(window, id);
    if (id == kWatchdogTimer) {
      // Besides the failure counted here, the code -2 matches neither IDOK nor IDCANCEL, so a
      // caller's check of the result fails too.
      expect(false, "watchdog: the modal run did not end");
      ::EndDialog(window, -2);
    } else if (current != nullptr) {
      current->script_(window);
    }
  }

  std::function<void(HWND)> script_;
};

INT_PTR runDialog(const std::function<void(HWND)>& script, std::string* uAtOk = nullptr) {
  DialogUnderTest dialog(script);
  const INT_PTR result = dialog.DoModal();
  // The dialog object ends with this function, so the text is copied out first.
  if (uAtOk != nullptr) *uAtOk = dialog.uAtOk;
  return result;
}

void typeWorkedStar(HWND dialog) {
  using quelmar::testing_support::kWorkedStarInputs;
  // Magnitude k and its uncertainty k + 4 are filled in pairs. Each field is addressed by its id,
  // so the focus and the tab order play no part.
  for (std::size_t k = 0; k < 4; ++k) {
    typeInto(dialog, quelmar::kInputFieldIds[k], std::string(kWorkedStarInputs[k]));
    typeInto(dialog, quelmar::kInputFieldIds[k + 4], std::string(kWorkedStarInputs[k + 4]));
  }
}

void expectWorkedStarResults(HWND dialog, const std::string& when) {
  for (std::size_t k = 0; k < quelmar::kResultFieldCount; ++k) {
    expectEqual(textOf(dialog, quelmar::kResultFieldIds[k]),
                std::string(quelmar::testing_support::kWorkedStarResults[k]),
                when + ": field " + std::to_string(quelmar::kResultFieldIds[k]));
  }
}

void testTransformAboutAndErrors() {
  // The script runs inside DoModal and has to end the dialog itself; otherwise the watchdog does.
  const INT_PTR result = runDialog([](HWND dialog) {
    expectEqual(GetDlgCtrlID(GetFocus()), IDC_U_PRIME, "the focus starts in u'");
    typeWorkedStar(dialog);
    press(dialog, IDC_TRANSFORM);
    expectWorkedStarResults(dialog, "worked star");
    expectEqual(textOf(dialog, IDC_MESSAGE), std::string("Completed"), "Completed");

    // Blanks g' after a successful run: the message has to change while the earlier results stay.
    typeInto(dialog, IDC_G_PRIME, "");
    press(dialog, IDC_TRANSFORM);
    expectEqual(textOf(dialog, IDC_MESSAGE), std::string("Error with g'"), "error names g'");
    expectWorkedStarResults(dialog, "after an error");

    press(dialog, IDC_ABOUT);
    press(dialog, IDC_ABOUT);
    expectEqual(textOf(dialog, IDC_MESSAGE), std::string(kAboutText), "About text");
    // The control counts the lines it shows, wrapped ones included, so eight also means that no
    // line of the text wraps.
    expectEqual(SendDlgItemMessageA(dialog, IDC_MESSAGE, EM_GETLINECOUNT, 0, 0), LRESULT{8},
                "About shows eight lines");
    expectWorkedStarResults(dialog, "after About");

    expect(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0) != 0, "big icon set");
    expect(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0) != 0, "small icon set");
    expect(SendMessageA(dialog, WM_QUERYDRAGICON, 0, 0) != 0, "drag icon");

    // Minimized, the dialog paints its icon itself; restored, the results are there.
    ShowWindow(dialog, SW_MINIMIZE);
    expect(IsIconic(dialog) != FALSE, "minimized");
    // RDW_UPDATENOW makes the window paint before the call returns, so the painting really happens
    // while it is minimized.
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    ShowWindow(dialog, SW_RESTORE);
    expect(IsIconic(dialog) == FALSE, "restored");
    expectWorkedStarResults(dialog, "after minimizing");
    EndDialog(dialog, IDCANCEL);
  });
  expectEqual(result, INT_PTR{IDCANCEL}, "ended by the script");
}

void testControlsAsCreated() {
  runDialog([](HWND dialog) {
    RECT units = {0, 0, 324, 158};
    // The conversion uses the dialog's own font, so the expected pixels also show that the font
    // gives base units of 6 by 13.
    MapDialogRect(dialog, &units);
    expectEqual(std::make_pair(units.right, units.bottom), std::make_pair(486L, 257L),
                "MapDialogRect of 324 x 158");
    RECT client;
    // The template's size is that of the client area; the caption and the frame come on top of it.
    GetClientRect(dialog, &client);
    expectEqual(std::make_pair(client.right, client.bottom), std::make_pair(486L, 257L),
                "client area");
    char caption[64] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    expectEqual(std::string(caption), std::string("Quelmar"), "caption");
    const LONG style = GetWindowLongA(dialog, GWL_STYLE);
    expect((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) == 0,
           "no minimize, maximize or sizing frame");
    expect((GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, "application window");

    std::vector<int> ids;
    std::vector<std::string> classes;
    // The first child is the top one in the z-order, and the walk goes down from there, which for
    // the controls of a dialog is the order of creation.
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      // Labels have the id -1, which a dialog template stores in 16 bits. The cast turns a 65535
      // back into -1.
      ids.push_back(static_cast<short>(GetDlgCtrlID(child)));
      char name[32] = {};
      GetClassNameA(child, name, sizeof name);
      classes.push_back(name);
    }
    const std::vector<int> expectedIds = {
        1000, 1001, 1002, 1003, 1017, 1018, 1019, 1020, 1010, 2,    -1,   -1,  -1, -1,   -1,
        -1,   1005, -1,   1006, -1,   1007, -1,   1008, -1,   1009, 1011, -1,  -1, -1,   -1,
        1012, 1013, 1014, 1015, 1016, -1,   -1,   -1,   -1,   -1,   -1,   -1,  -1, 1022, 1023,
        1025, 1026, -1,   -1,   -1,   -1,   1027, 1028, 1029, 1030, -1,   1031};
    expectEqual(ids, expectedIds, "the 57 controls in creation order");
    expectEqual(classes[0], std::string("Edit"), "class of 1000");
    expectEqual(classes[8], std::string("Button"), "class of 1010");
    expectEqual(classes[10], std::string("Static"), "class of a label");

    std::vector<int> tabStops;
    HWND first = GetDlgItem(dialog, IDC_U_PRIME);
    HWND at = first;
    // Follows the dialog manager's own order forwards until it is back at u'. The limit of 64,
    // well above the 30 stops expected, ends the walk if it never gets back there.
    do {
      tabStops.push_back(GetDlgCtrlID(at));
      at = GetNextDlgTabItem(dialog, at, FALSE);
    } while (at != nullptr && at != first && tabStops.size() < 64);
    const std::vector<int> expectedTabStops = {
        1000, 1001, 1002, 1003, 1017, 1018, 1019, 1020, 1010, 2,    1005, 1006, 1007, 1008, 1009,
        1011, 1012, 1013, 1014, 1015, 1016, 1022, 1023, 1025, 1026, 1027, 1028, 1029, 1030, 1031};
    expectEqual(tabStops, expectedTabStops, "tab stops in order");

    const LONG message = GetWindowLongA(GetDlgItem(dialog, IDC_MESSAGE), GWL_STYLE);
    expect((message & ES_MULTILINE) && (message & ES_READONLY) && (message & WS_VSCROLL),
           "message area: multi-line, read-only, vertical scroll bar");
    expect((GetWindowLongA(GetDlgItem(dialog, IDC_U), GWL_STYLE) & ES_READONLY) != 0,
           "results are read-only");
    expect((GetWindowLongA(GetDlgItem(dialog, IDC_U_PRIME), GWL_STYLE) & ES_READONLY) == 0,
           "inputs are editable");
    RECT area;
    GetWindowRect(GetDlgItem(dialog, IDC_MESSAGE), &area);
    // GetWindowRect gives screen coordinates. They are turned into the dialog's client
    // coordinates, with the rectangle passed as its two corner points.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
    expectEqual(std::make_pair(area.left, area.top), std::make_pair(11L, 159L),
                "message area position");
    EndDialog(dialog, IDCANCEL);
  });
}

void testKeysEndTheRun() {
  std::string uAtOk;
  const INT_PTR enter = runDialog(
      [](HWND dialog) {
        typeWorkedStar(dialog);
        HWND u = GetDlgItem(dialog, IDC_U_PRIME);
        // The focus has to be in a field, because on a button Enter would press that button.
        SetFocus(u);
        // The key is handled only after the script has returned to the modal loop.
        postKey(u, VK_RETURN);
      },
      &uAtOk);
  expectEqual(enter, INT_PTR{IDOK}, "Enter in u' ends the run with IDOK");
  // All the inputs were filled, so a transformation would have left a number in U.
  expectEqual(uAtOk, std::string(""), "Enter does not transform");

  const INT_PTR escape = runDialog([](HWND dialog) {
    HWND u = GetDlgItem(dialog, IDC_U_PRIME);
    SetFocus(u);
    postKey(u, VK_ESCAPE);
  });
  expectEqual(escape, INT_PTR{IDCANCEL}, "Escape ends the run with IDCANCEL");

  const INT_PTR closeBox =
      runDialog([](HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); });
  expectEqual(closeBox, INT_PTR{IDCANCEL}, "the close box ends the run with IDCANCEL");

  using quelmar::testing_support::observedApp;
  expect(quelmar::testing_support::programRoutesHelp(), "the application maps the help command");
  // Earlier dialogs may have raised the counter, so only the difference is checked.
  const int helpBefore = observedApp().helpRequests;
  runDialog([](HWND dialog) {
    HWND u = GetDlgItem(dialog, IDC_U_PRIME);
    SetFocus(u);
    // Posted messages are taken in order, so F1 is handled before the cancel command ends the run.
    postKey(u, VK_F1);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  expectEqual(observedApp().helpRequests, helpBefore + 1, "F1 help reaches the application");
}

}  // namespace

int main() {
  testTransformAboutAndErrors();
  testControlsAsCreated();
  testKeysEndTheRun();
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  // The exit code tells the CI of a failure without its having to read the output.
  return failed == 0 ? 0 : 1;
}
