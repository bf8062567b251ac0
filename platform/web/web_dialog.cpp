// The browser backend of the window layer (platform/backend.h), compiled to
// WebAssembly with Emscripten: builds template N as HTML controls at the
// template's pixel geometry (dialog units through the font's base units,
// DejaVu Sans Condensed standing for MS Sans Serif), and hands clicks and
// keys to the CDialog as commands, as the Qt backend does. The modal run
// waits with emscripten_sleep (ASYNCIFY), so the page keeps running while
// DoModal has not returned.
//
// Needs: Emscripten (EM_JS, emscripten_sleep); the dialog templates generated
// from the resource script; the page's stylesheet (site/quelmar.css).
#include <emscripten.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/dialog.h"
#include "platform/dialog_labels.h"
#include "platform/dialog_template.h"
#include "platform/win_app.h"
#include "resources/icon_files.h"
#include "resources/resource_ids.h"
#include "web_backend.h"

namespace {

// What follows is JavaScript inside C++ macros, formatted as JavaScript.
// clang-format off
// The page side, in JavaScript. Every control gets data-control-id, an
// accessible name where the dialog gives one, and its pixel rectangle.
// (No backslash escapes in this code: Emscripten 3.1's EM_JS would turn
// them into the characters themselves.)
// okId, cancelId, helpId: the commands Enter, Escape (and the close box)
// and F1 give, as the window layer names them (IDOK, IDCANCEL, ID_HELP).
EM_JS(void, jsBeginDialog,
      (const char* caption, int width, int height, int okId, int cancelId, int helpId), {
  const page = document.getElementById("quelmar");
  page.replaceChildren();
  const frame = document.createElement("div");
  frame.id = "quelmar-window";
  frame.setAttribute("role", "dialog");
  frame.setAttribute("aria-label", UTF8ToString(caption));
  const bar = document.createElement("div");
  bar.className = "caption";
  const icon = document.createElement("img");
  icon.className = "caption-icon";
  icon.alt = "";
  const title = document.createElement("span");
  title.className = "caption-text";
  title.textContent = UTF8ToString(caption);
  const close = document.createElement("button");
  close.className = "caption-close";
  close.type = "button";
  close.tabIndex = -1;
  close.setAttribute("aria-label", "Close");
  close.textContent = String.fromCharCode(215);  // the multiplication sign
  close.addEventListener("click", () => Module._quelmar_command(cancelId, 0));
  bar.append(icon, title, close);
  const client = document.createElement("div");
  client.className = "client";
  client.style.width = width + "px";
  client.style.height = height + "px";
  frame.append(bar, client);
  page.append(frame);
  document.title = UTF8ToString(caption);
  // Keys the focused control does not take, as Windows' dialog manager
  // handles them for a dialog with no default push button.
  frame.addEventListener(
      "keydown", (event) => {
        const target = event.target;
        if (event.key === "Escape") {
          event.preventDefault();
          Module._quelmar_command(cancelId, 0);
        } else if (event.key === "Enter" && target.tagName === "INPUT") {
          event.preventDefault();
          Module._quelmar_command(okId, 0);
        } else if (event.key === "F1") {
          event.preventDefault();
          Module._quelmar_command(helpId, 0);
        } else if (event.key === "Tab") {
          // Tab and Shift+Tab cycle through the tab stops, in the
          // template's order (the document's), inside the dialog.
          const stops = [...frame.querySelectorAll(".client [tabindex='0']")];
          const at = stops.indexOf(document.activeElement);
          const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : -1)
                                      : (at === stops.length - 1 ? 0 : -1);
          if (next >= 0 && stops.length) {
            event.preventDefault();
            stops[next].focus();
          }
        }
      });
});

EM_JS(void, jsAddControl,
      (int index, int id, int kind, const char* text, int x, int y, int width, int height,
       int flags, const char* name, int tabIndex),
      {
        // kind: 0 button, 1 edit, 2 static; flags: 1 read-only, 2 multi-line,
        // 4 vertical scroll bar, 8 border.
        let element;
        const caption = UTF8ToString(text);
        if (kind === 0) {
          element = document.createElement("button");
          element.type = "button";
          element.textContent = caption;
          element.addEventListener("click", () => Module._quelmar_command(id, 0));
        } else if (kind === 1) {
          element = document.createElement((flags & 2) ? "textarea" : "input");
          if (!(flags & 2)) element.type = "text";
          element.readOnly = (flags & 1) !== 0;
          // A phone shows its number keys for the fields a number is typed in.
          if (!(flags & 3)) element.inputMode = "decimal";
          element.spellcheck = false;
          element.autocomplete = "off";
          element.value = caption;
          if (flags & 4) element.classList.add("vscroll");
        } else {
          element = document.createElement("div");
          element.textContent = caption;
          element.setAttribute("aria-hidden", "false");
          // A click on a static text leaves the focus where it was, as in
          // the desktop dialog (a label is no focus target).
          element.addEventListener("mousedown", (event) => event.preventDefault());
        }
        element.className += (element.className ? " " : "") + [ "button", "edit", "label" ][kind];
        if (flags & 8) element.classList.add("border");
        if (flags & 1) element.classList.add("readonly");
        element.dataset.controlId = String(id);
        element.id = "quelmar-control-" + index;
        const accessible = UTF8ToString(name);
        if (accessible) element.setAttribute("aria-label", accessible);
        // Tab stops in the document's order, which is the template's.
        if (kind !== 2) element.tabIndex = tabIndex;
        // The read-only multi-line edit is the message area: each new
        // message is also put in a polite live region, so that screen
        // readers announce "Completed" or "Error with g'".
        if (kind === 1 && (flags & 3) === 3) {
          const live = document.createElement("div");
          live.className = "live-region";
          live.setAttribute("role", "status");
          live.setAttribute("aria-live", "polite");
          live.id = "quelmar-live-" + index;
          element.dataset.liveRegion = live.id;
          document.getElementById("quelmar-window").append(live);
        }
        element.style.left = x + "px";
        element.style.top = y + "px";
        element.style.width = width + "px";
        element.style.height = height + "px";
        document.querySelector("#quelmar-window .client").append(element);
      });

// A label and the field it names: the label says what it stands for, and
// the field is described by it.
EM_JS(void, jsPairLabel, (int label, int field, const char* spoken), {
  const text = document.getElementById("quelmar-control-" + label);
  const input = document.getElementById("quelmar-control-" + field);
  if (!text || !input) return;
  text.setAttribute("aria-label", UTF8ToString(spoken));
  input.setAttribute("aria-describedby", text.id);
});

// Where each control goes on a phone (a screen whose smaller side is under
// the stylesheet's 520 px, held either way) or at a large zoom (the
// stylesheet's phone layout reads these): the template's blocks of columns
// one under the other, each row as the template has it (a label, a field,
// "+/-", a field) across a grid of twelve columns: the inputs, then the
// buttons and the message area, then the magnitudes and the colours, so
// that Transform is near the fields it takes (and beside them, in its own
// column, on a phone held sideways: --narrow-beside-rows, the rows of the
// input fields). Only the geometry changes: ids, texts, tab order and
// behaviour stay.
EM_JS(void, jsArrangeForNarrowScreens, (), {
  const client = document.querySelector("#quelmar-window .client");
  const controls = [...client.children];
  const box = (e) => ({x: parseFloat(e.style.left), y: parseFloat(e.style.top),
                       w: parseFloat(e.style.width), h: parseFloat(e.style.height)});
  const width = parseFloat(client.style.width);
  const wide = controls.filter((e) => box(e).w > width / 2);  // the message area
  const below = wide.length ? Math.min(...wide.map((e) => box(e).y)) : Infinity;
  const blocks = [[], [], [], []];
  for (const e of controls) {
    const b = box(e);
    blocks[b.y >= below ? 1 : b.x < width / 3 ? 0 : b.x < 2 * width / 3 ? 2 : 3].push(e);
  }
  const slots = {1: [[1, 13]], 2: [[1, 3], [3, 13]], 3: [[1, 5], [5, 9], [9, 13]],
                 4: [[1, 3], [3, 7], [7, 9], [9, 13]]};
  let row = 0;
  blocks.forEach((block, which) => {
    // Rows: controls whose middles lie within 8 pixels, left to right.
    const rows = [];
    for (const e of block.sort((a, c) => box(a).y + box(a).h / 2 - box(c).y - box(c).h / 2)) {
      const middle = box(e).y + box(e).h / 2;
      const last = rows[rows.length - 1];
      if (last && Math.abs(last.middle - middle) <= 8) last.items.push(e);
      else rows.push({middle: middle, items: [e]});
    }
    // The buttons before the message area: what they say comes under them.
    if (which === 1) rows.reverse();
    const fieldRows = [];
    rows.forEach((r, k) => {
      row += 1;
      const items = r.items.sort((a, c) => box(a).x - box(c).x);
      const layout = slots[Math.min(items.length, 4)];
      items.forEach((e, n) => {
        const [from, to] = layout[Math.min(n, layout.length - 1)];
        e.style.setProperty("--narrow-row", String(row));
        e.style.setProperty("--narrow-column", from + " / " + to);
        if (k === 0) e.classList.add("narrow-block-start");
      });
      if (which === 0 && items.some((e) => e.classList.contains("edit"))) fieldRows.push(row);
    });
    if (which === 0 && fieldRows.length) {
      client.style.setProperty("--narrow-beside-rows",
                               fieldRows[0] + " / " + (fieldRows[fieldRows.length - 1] + 1));
    }
  });
  const first = client.querySelector(".button");
  if (first) first.classList.add("narrow-beside");
  // While a number is typed on a phone, the field and the first button
  // (Transform) are scrolled into what the on-screen keyboard leaves of the
  // screen (the visual viewport), the field first where both do not fit.
  const keepInView = () => {
    const now = document.querySelector("#quelmar-window .client");
    const field = document.activeElement;
    const button = now && now.querySelector(".narrow-beside");
    if (!button || !field || !now.contains(field) || !field.classList.contains("edit") ||
        field.readOnly || getComputedStyle(now).display !== "grid") {
      return;
    }
    const view = window.visualViewport;
    const top = view ? view.offsetTop : 0;
    const height = view ? view.height : window.innerHeight;
    const margin = 8;
    const a = field.getBoundingClientRect();
    const b = button.getBoundingClientRect();
    const from = Math.min(a.top, b.top) - margin;
    const to = Math.max(a.bottom, b.bottom) + margin;
    let by = 0;
    if (to - from > height) {
      by = a.top - margin - top;
    } else if (to > top + height) {
      by = to - (top + height);
    } else if (from < top) {
      by = from - top;
    }
    if (Math.abs(by) >= 1) window.scrollBy(0, by);
  };
  client.addEventListener("focusin", () => requestAnimationFrame(keepInView));
  if (!window.quelmarKeepsFieldsInView) {
    window.quelmarKeepsFieldsInView = true;
    if (window.visualViewport) window.visualViewport.addEventListener("resize", keepInView);
    window.addEventListener("resize", keepInView);
  }
});

EM_JS(void, jsFocus, (int id), {
  const element = document.querySelector('#quelmar-window [data-control-id="' + id + '"]');
  if (element) element.focus();
});

EM_JS(int, jsControlText, (int id, char* buffer, int capacity), {
  const element = document.querySelector('#quelmar-window [data-control-id="' + id + '"]');
  if (!element) {
    HEAPU8[buffer] = 0;
    return 0;
  }
  let text =
      "value" in element && element.tagName !== "BUTTON" ? element.value : element.textContent;
  // Line breaks are CR LF in the window layer.
  const LF = String.fromCharCode(10), CRLF = String.fromCharCode(13, 10);
  if (element.tagName === "TEXTAREA") text = text.split(CRLF).join(LF).split(LF).join(CRLF);
  return stringToUTF8(text, buffer, capacity);
});

EM_JS(void, jsSetControlText, (int id, const char* text), {
  const element = document.querySelector('#quelmar-window [data-control-id="' + id + '"]');
  if (!element) return;
  let value = UTF8ToString(text);
  const LF = String.fromCharCode(10), CRLF = String.fromCharCode(13, 10);
  if (element.tagName === "TEXTAREA") value = value.split(CRLF).join(LF);
  if ("value" in element && element.tagName !== "BUTTON") {
    element.value = value;
  } else {
    element.textContent = value;
  }
  const live = element.dataset.liveRegion && document.getElementById(element.dataset.liveRegion);
  if (live) live.textContent = value.trim();  // a blank (the message area cleared) says nothing
});

// The caption's icon; the page's own favicon (link rel="icon") stands for
// the taskbar's, so that each image is fetched once.
EM_JS(void, jsSetIcon, (const char* url), {
  const icon = document.querySelector("#quelmar-window .caption-icon");
  if (icon) icon.src = UTF8ToString(url);
});

// Dialog base units of the page's dialog font, measured as Windows measures
// them: the width of "A".."Z" "a".."z" / 52 rounded, and the font's height.
EM_JS(int, jsBaseUnits, (const char* font), {
  const context = document.createElement("canvas").getContext("2d");
  context.font = UTF8ToString(font);
  const metrics = context.measureText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const across = Math.floor((Math.round(metrics.width) / 26 + 1) / 2);
  const down = Math.round(metrics.fontBoundingBoxAscent + metrics.fontBoundingBoxDescent);
  return across * 65536 + down;
});

EM_JS(void, jsLoadFont, (const char* font), {
  Module.quelmarFontReady = false;
  document.fonts.load(UTF8ToString(font))
      .then(() => { Module.quelmarFontReady = true; }, () => { Module.quelmarFontReady = true; });
});

EM_JS(int, jsFontReady, (), { return Module.quelmarFontReady ? 1 : 0; });

// The moment the dialog takes keys, for the page's load benchmark.
EM_JS(void, jsMarkInteractive, (), { performance.mark("quelmar-interactive"); });

EM_JS(void, jsShowEnded, (), {
  const page = document.getElementById("quelmar");
  page.replaceChildren();
  const note = document.createElement("p");
  note.className = "ended";
  note.textContent = "Quelmar has ended.";
  const again = document.createElement("button");
  again.type = "button";
  again.id = "quelmar-start-again";
  again.textContent = "Start Quelmar again";
  again.addEventListener("click", () => location.reload());
  page.append(note, again);
  again.focus();
});

// clang-format on

// The one dialog running, and how its run ends.
struct RunningDialog {
  CDialog* dialog = nullptr;
  HWND__ handle;
  bool ended = false;
  int result = 0;
  int clientWidth = 0, clientHeight = 0;  // pixels
};
RunningDialog running;

int kindOf(quelmar::platform::ControlClass controlClass) {
  switch (controlClass) {
    case quelmar::platform::ControlClass::Button:
      return 0;
    case quelmar::platform::ControlClass::Edit:
      return 1;
    case quelmar::platform::ControlClass::Static:
      return 2;
  }
  return 2;
}

}  // namespace

// A command from the page: a button, a key, the caption's close box.
extern "C" EMSCRIPTEN_KEEPALIVE void quelmar_command(int id, int notifyCode) {
  if (running.dialog != nullptr && !running.ended) {
    running.dialog->RouteCommand(static_cast<UINT>(id), static_cast<UINT>(notifyCode));
  }
}

// Shown once the program has ended: the page cannot close its own tab.
extern "C" void quelmarShowEnded() {
  jsShowEnded();
}

namespace quelmar::platform {

INT_PTR runModal(CDialog& dialog) {
  const DialogTemplate* found = findDialogTemplate(static_cast<int>(dialog.templateId()));
  if (found == nullptr) return -1;
  const DialogTemplate& layout = *found;
  // Windows asks for a character height of -MulDiv(points, 96, 72) pixels.
  const std::string font =
      std::to_string(fontPixelHeight(layout.fontPointSize)) + "px \"DejaVu Sans Condensed\"";
  jsLoadFont(font.c_str());
  while (jsFontReady() == 0) emscripten_sleep(10);
  const int units = jsBaseUnits(font.c_str());
  const int across = units >> 16, down = units & 0xFFFF;

  running = {};
  running.dialog = &dialog;
  dialog.m_hWnd = &running.handle;
  running.clientWidth = pixelsAcross(layout.cx, across);
  running.clientHeight = pixelsDown(layout.cy, down);
  jsBeginDialog(layout.caption, running.clientWidth, running.clientHeight, IDOK, IDCANCEL, ID_HELP);
  int firstTabStop = 0;
  for (std::size_t k = 0; k < layout.controlCount; ++k) {
    const DialogControlTemplate& control = layout.controls[k];
    const bool tabStop =
        control.controlClass != ControlClass::Static && (control.style & kStyleTabStop) != 0;
    if (tabStop && firstTabStop == 0) firstTabStop = control.id;
    const int flags = ((control.style & kEditReadOnly) != 0 ? 1 : 0) |
                      ((control.style & kEditMultiLine) != 0 ? 2 : 0) |
                      ((control.style & kStyleVScroll) != 0 ? 4 : 0) |
                      ((control.style & kStyleBorder) != 0 ? 8 : 0);
    const std::string name(dialog.controlAccessibleName(control.id));
    jsAddControl(static_cast<int>(k), control.id, kindOf(control.controlClass), control.text,
                 pixelsAcross(control.x, across), pixelsDown(control.y, down),
                 pixelsAcross(control.cx, across), pixelsDown(control.cy, down),
                 control.controlClass == ControlClass::Static ? 0 : flags, name.c_str(),
                 tabStop ? 0 : -1);
  }
  for (std::size_t k = 0; k < layout.controlCount; ++k) {
    if (layout.controls[k].controlClass != ControlClass::Static) continue;
    const std::size_t field = labelledControl(layout, k);
    if (field == layout.controlCount) continue;
    const std::string spoken = spokenLabel(layout.controls[k].text,
                                           dialog.controlAccessibleName(layout.controls[field].id));
    jsPairLabel(static_cast<int>(k), static_cast<int>(field), spoken.c_str());
  }
  jsArrangeForNarrowScreens();
  if (dialog.OnInitDialog() && firstTabStop != 0) jsFocus(firstTabStop);
  jsMarkInteractive();
  while (!running.ended) emscripten_sleep(20);
  dialog.m_hWnd = nullptr;
  running.dialog = nullptr;
  return running.result;
}

void endModal(CDialog&, int result) {
  running.ended = true;
  running.result = result;
}

int controlText(const CWnd&, int id, char* buffer, int maxCount) {
  return jsControlText(id, buffer, maxCount);
}

void setControlText(CWnd&, int id, const char* text) {
  jsSetControlText(id, text);
}

HICON setIcon(CWnd&, bool, HICON icon) {
  if (icon != nullptr) jsSetIcon(icon->url.c_str());
  return nullptr;
}

HICON loadIcon(UINT id) {
  // An icon group is served beside the page as the PNG its resource names.
  static std::map<UINT, HICON__> loaded;
  const char* const file = quelmar::iconFileOf(static_cast<int>(id));
  if (file == nullptr) return nullptr;
  return &loaded.try_emplace(id, HICON__{std::string(file) + ".png"}).first->second;
}

}  // namespace quelmar::platform
