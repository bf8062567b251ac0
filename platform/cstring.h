// CString: the window layer's text value, a narrow (ANSI) string.
#pragma once

#include <string>

class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text != nullptr ? text : "") {}  // NOLINT: implicit as text

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  operator const char*() const { return text_.c_str(); }  // NOLINT: used where text is taken
  CString& operator=(const char* text) {
    text_ = text != nullptr ? text : "";
    return *this;
  }
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};
