// Turns the DIALOGEX blocks of a resource script into a C++ table of
// quelmar::platform::DialogTemplate, for backends that build their windows
// themselves. Reads EDITTEXT, LTEXT and PUSHBUTTON statements with the
// resource compiler's default styles, ORed with the style given.
//
// Usage: dialog_table_generator INPUT.rc OUTPUT.cpp
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Control {
  std::string id, kind, text;
  std::string x, y, cx, cy;
  std::uint32_t style = 0;
};

struct Dialog {
  std::string id, caption, font;
  std::string fontSize = "8";
  std::string x, y, cx, cy;
  std::string style = "0", exStyle = "0";
  std::vector<Control> controls;
};

// Splits a statement's arguments at commas outside quoted strings, trimming
// blanks; quoted strings keep their quotes ("" inside stands for one ").
std::vector<std::string> splitArguments(const std::string& text) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  for (std::string& arg : out) {
    const auto first = arg.find_first_not_of(" \t");
    const auto last = arg.find_last_not_of(" \t\r");
    arg = first == std::string::npos ? "" : arg.substr(first, last - first + 1);
  }
  return out;
}

// A C++ string literal for a resource-script string literal.
std::string cppString(const std::string& rcLiteral) {
  std::string body = rcLiteral.substr(1, rcLiteral.size() - 2);
  std::string out = "\"";
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (body[k] == '"' && k + 1 < body.size() && body[k + 1] == '"') ++k;
    if (body[k] == '"' || body[k] == '\\') out += '\\';
    out += body[k];
  }
  return out + "\"";
}

std::string stripComment(const std::string& line) {
  bool quoted = false;
  for (std::size_t k = 0; k + 1 < line.size(); ++k) {
    if (line[k] == '"') quoted = !quoted;
    if (!quoted && line[k] == '/' && line[k + 1] == '/') return line.substr(0, k);
  }
  return line;
}

bool fail(const std::string& why, int lineNumber) {
  std::cerr << "dialog_table_generator: line " << lineNumber << ": " << why << "\n";
  return false;
}

bool parse(std::istream& in, std::vector<Dialog>& dialogs) {
  std::string line;
  int lineNumber = 0;
  Dialog* dialog = nullptr;
  bool inBody = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    line = stripComment(line);
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    std::string rest;
    std::getline(words, rest);

    std::istringstream restWords(rest);
    std::string second;
    restWords >> second;
    if (second == "DIALOGEX" || second == "DIALOG") {
      dialogs.emplace_back();
      dialog = &dialogs.back();
      dialog->id = first;
      std::string coordinates;
      std::getline(restWords, coordinates);
      const auto args = splitArguments(coordinates);
      if (args.size() < 4) return fail("a dialog needs x, y, cx, cy", lineNumber);
      dialog->x = args[0], dialog->y = args[1], dialog->cx = args[2], dialog->cy = args[3];
      continue;
    }
    if (dialog == nullptr) continue;
    if (!inBody) {
      if (first == "STYLE") dialog->style = splitArguments(rest)[0];
      if (first == "EXSTYLE") dialog->exStyle = splitArguments(rest)[0];
      if (first == "CAPTION") dialog->caption = cppString(splitArguments(rest)[0]);
      if (first == "FONT") {
        const auto args = splitArguments(rest);
        if (args.size() < 2) return fail("FONT needs a size and a face", lineNumber);
        dialog->fontSize = args[0];
        dialog->font = cppString(args[1]);
      }
      if (first == "BEGIN") inBody = true;
      continue;
    }
    if (first == "END") {
      dialog = nullptr;
      inBody = false;
      continue;
    }
    const auto args = splitArguments(rest);
    Control control;
    std::size_t next = 0;
    std::uint32_t defaults = 0;
    if (first == "EDITTEXT") {
      control.kind = "Edit";
      control.text = "\"\"";
      defaults = 0x50810000;  // child, visible, border, tab stop, left
    } else if (first == "LTEXT") {
      control.kind = "Static";
      control.text = cppString(args.at(next++));
      defaults = 0x50020000;  // child, visible, group, left
    } else if (first == "PUSHBUTTON") {
      control.kind = "Button";
      control.text = cppString(args.at(next++));
      defaults = 0x50010000;  // child, visible, tab stop, push button
    } else {
      return fail("unsupported control statement " + first, lineNumber);
    }
    if (args.size() < next + 5) return fail("a control needs id, x, y, cx, cy", lineNumber);
    control.id = args[next];
    control.x = args[next + 1], control.y = args[next + 2];
    control.cx = args[next + 3], control.cy = args[next + 4];
    const std::uint32_t given =
        args.size() > next + 5 ? static_cast<std::uint32_t>(std::stoul(args[next + 5], nullptr, 0))
                               : 0;
    control.style = defaults | given;
    dialog->controls.push_back(control);
  }
  return true;
}

void write(std::ostream& out, const std::vector<Dialog>& dialogs) {
  out << "// Generated from the resource script by dialog_table_generator; do not edit.\n"
         "#include \"platform/dialog_template.h\"\n"
         "#include \"resources/resource_ids.h\"\n\n"
         "namespace quelmar::platform {\nnamespace {\n\n";
  for (const Dialog& d : dialogs) {
    out << "constexpr DialogControlTemplate kControls_" << d.id << "[] = {\n";
    for (const Control& c : d.controls) {
      out << "    {" << c.id << ", ControlClass::" << c.kind << ", " << c.text << ", " << c.x
          << ", " << c.y << ", " << c.cx << ", " << c.cy << ", 0x" << std::hex << c.style
          << std::dec << "},\n";
    }
    out << "};\n\n";
  }
  out << "constexpr DialogTemplate kDialogs[] = {\n";
  for (const Dialog& d : dialogs) {
    out << "    {" << d.id << ", " << (d.caption.empty() ? "\"\"" : d.caption) << ", "
        << (d.font.empty() ? "\"\"" : d.font) << ", " << d.fontSize << ", " << d.x << ", " << d.y
        << ", " << d.cx << ", " << d.cy << ", " << d.style << ", " << d.exStyle << ", kControls_"
        << d.id << ", sizeof kControls_" << d.id << " / sizeof kControls_" << d.id << "[0]},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "const DialogTemplate* findDialogTemplate(int id) {\n"
         "  for (const DialogTemplate& dialog : kDialogs) {\n"
         "    if (dialog.id == id) return &dialog;\n"
         "  }\n"
         "  return nullptr;\n"
         "}\n\n}  // namespace quelmar::platform\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: dialog_table_generator INPUT.rc OUTPUT.cpp\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "dialog_table_generator: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<Dialog> dialogs;
  if (!parse(in, dialogs)) return 1;
  std::ofstream out(argv[2]);
  write(out, dialogs);
  return out ? 0 : 1;
}
