/*
 * Widens the current binary table by the result fields and a status string in one cfitsio
 * insertion, then labels the new columns through keywords numbered after their positions. One
 * status value runs through the calls: cfitsio's routines return at once when it is already set,
 * so the first failure is kept and thrown at the end.
 */
#include "batch/fits/fits_result_columns.h"

#include "batch/fits/fits_files.h"
#include "form/quantities.h"

namespace quelmar::batch::fits {

void addResultColumns(fitsfile* file, int firstNew, const std::vector<std::string>& names,
                      int statusWidth, const std::string& shownOutput) {
  int status = 0;
  // cfitsio takes arrays of writable char pointers, so the names are copied. Both string vectors
  // are complete before the pointers are taken; growing one later could leave them dangling.
  std::vector<std::string> newNames(names);
  std::vector<std::string> newForms(kResultFieldCount, std::string(kResultFitsForm));
  newForms.push_back(std::to_string(statusWidth) + "A");
  std::vector<char*> namePointers, formPointers;
  for (std::size_t k = 0; k < newNames.size(); ++k) {
    namePointers.push_back(newNames[k].data());
    formPointers.push_back(newForms[k].data());
  }
  fits_insert_cols(file, firstNew, static_cast<int>(newNames.size()), namePointers.data(),
                   formPointers.data(), &status);
  char key[FLEN_KEYWORD];
  // Units and a three-decimal display, as the other formats show results.
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    const int column = firstNew + static_cast<int>(k);
    fits_make_keyn("TUNIT", column, key, &status);
    fits_write_key_str(file, key, std::string(kResultUnit).c_str(), "physical unit of field",
                       &status);
    fits_make_keyn("TDISP", column, key, &status);
    fits_write_key_str(file, key, std::string(kResultFitsDisplay).c_str(), "display format",
                       &status);
  }
  // The bound is inclusive: the last pass is the status column, which gets a UCD but no unit or
  // display.
  for (std::size_t k = 0; k <= kResultFieldCount; ++k) {
    const std::string ucd(k < kResultFieldCount ? kResultQuantities[k].ucd : kStatusUcd);
    fits_make_keyn("TUCD", firstNew + static_cast<int>(k), key, &status);
    fits_write_key_str(file, key, ucd.c_str(), "column UCD", &status);
  }
  if (status != 0) fail("cannot add the result columns to " + shownOutput, status);
}

}  // namespace quelmar::batch::fits
