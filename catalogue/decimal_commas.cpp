/*
 * Recognises a decimal-comma number in one left-to-right scan of a single index, and words the
 * message that reports a column of them.
 */
#include "catalogue/decimal_commas.h"

namespace quelmar::catalogue {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool isDecimalCommaNumber(std::string_view text) {
  std::size_t k = 0;
  while (k < text.size() && isBlank(text[k])) ++k;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
  const std::size_t whole = k;
  while (k < text.size() && isDigit(text[k])) ++k;
  // "16.5" stops at the point and "16" at the end, so both fail here; the size test must come
  // before text[k] is read.
  if (k == whole || k == text.size() || text[k] != ',') return false;
  const std::size_t fraction = ++k;
  while (k < text.size() && isDigit(text[k])) ++k;
  if (k == fraction) return false;
  while (k < text.size() && isBlank(text[k])) ++k;
  // Leftover text refuses the cell: "1,000,000" stops at its second comma, k = 5 of 9.
  return k == text.size();
}

std::string decimalCommaNote(std::string_view column, std::string_view cell, OptionStyle style) {
  // Every style but Python gets the command-line wording.
  const std::string remedy = style == OptionStyle::Python
                                 ? "read the file with decimal=\",\" (pandas) or convert the column"
                                 : "convert them to decimal points first (tr ',' '.' does, when no "
                                   "other text holds a comma)";
  return "column " + std::string(column) + " holds numbers with a decimal comma (" +
         std::string(cell) + "), which are no numbers here (\".\" is the decimal point): " + remedy;
}

}  // namespace quelmar::catalogue
