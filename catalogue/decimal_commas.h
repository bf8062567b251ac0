// Numbers written with a decimal comma ("16,5", as spreadsheets in
// comma-decimal locales save them), which are no numbers here: how such a
// cell is told, and the words that say why a column of them gives no star.
// quelmar-batch's summary and the Python package's warning both use them.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/column_detection.h"

namespace quelmar::catalogue {

// Whether text is a number written with a decimal comma: an optional sign,
// digits, one comma, digits, with blanks (spaces, tabs) around ("16,5",
// " -0,05 "). "1,000,000", "16,", ",5" and "16.5" are not.
bool isDecimalCommaNumber(std::string_view text);

// Why a column gives no star: "column <column> holds numbers with a decimal
// comma (<cell>), which are no numbers here ("." is the decimal point): "
// and what reads them, in style's words (the command line converts the
// file; Python reads it with pandas' decimal=","). column and cell are as
// the caller shows them, quoted or not.
std::string decimalCommaNote(std::string_view column, std::string_view cell, OptionStyle style);

}  // namespace quelmar::catalogue
