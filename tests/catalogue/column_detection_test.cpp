// Which columns of a table hold u', g', r', i' and their uncertainties: the
// naming families quelmar-batch and the Python package read, the band
// letters taken as written (Johnson-Cousins U B V R I are other
// quantities), ambiguity, absence and the columns a user names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue_error.h"
#include "catalogue/column_detection.h"
#include "catalogue/output_columns.h"

namespace quelmar::catalogue {
namespace {

TEST(ColumnDetection, FindsEachNamingFamily) {
  struct Case {
    const char* name;
    std::vector<std::string> header;
    // Eight column indices from 0: u' g' r' i', then their uncertainties in the same order; -1
    // marks an uncertainty the table lacks. For the VizieR header, {0, 2, 4, 5, 1, 3, -1, -1} puts
    // g' in column 2 and its uncertainty in column 3.
    ColumnChoice expected;
  } cases[] = {
      {"plain letters", {"id", "u", "g", "r", "i"}, {1, 2, 3, 4, -1, -1, -1, -1}},
      {"primed", {"u'", "g'", "r'", "i'", "du'", "dg'"}, {0, 1, 2, 3, 4, 5, -1, -1}},
      {"mag suffix, VizieR errors",
       {"umag", "e_umag", "gmag", "e_gmag", "rmag", "imag"},
       {0, 2, 4, 5, 1, 3, -1, -1}},
      {"primed mag", {"u'mag", "g'mag", "r'mag", "i'mag", "e_u'mag"}, {0, 1, 2, 3, 4, -1, -1, -1}},
      {"SDSS CAS, any case",
       {"objID", "PSFMAG_U", "psfMag_g", "psfMag_r", "psfMag_i", "psfMagErr_u", "psfMagErr_g",
        "psfMagErr_r", "psfMagErr_i"},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"err_ and _err",
       {"u", "err_u", "g", "g_err", "r", "dr", "i", "e_i"},
       {0, 2, 4, 6, 1, 3, 5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detectColumns(c.header, {}), c.expected);
  }
}

TEST(ColumnDetection, AmbiguousMissingAndOverridden) {
  // The first two names are both spellings of u' and neither is preferred, so without a choice the
  // table is refused.
  const std::vector<std::string> header = {"psfMag_u", "modelMag_u", "g", "r", "i"};
  try {
    detectColumns(header, {});
    FAIL() << "two u' columns must be an error";
  } catch (const CatalogueError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("psfMag_u, modelMag_u"), std::string::npos) << message;
    EXPECT_NE(message.find("--u NAME"), std::string::npos) << message;
  }
  ColumnOverrides pick;
  // Overrides use the same eight positions, so 0 is u'. Case does not matter when one column alone
  // fits: MODELMAG_U takes modelMag_u, column 1.
  pick[0] = "MODELMAG_U";
  EXPECT_EQ(detectColumns(header, pick)[0], 1);

  try {
    detectColumns({"u", "r", "i"}, {});
    FAIL() << "a missing g' must be an error";
  } catch (const CatalogueError& error) {
    EXPECT_NE(std::string(error.what()).find("g' magnitude"), std::string::npos) << error.what();
  }
  ColumnOverrides absent;
  // Position 5 is the uncertainty of g'. It may be absent when nobody asks for it, but a name the
  // user gives must be in the table.
  absent[5] = "sigma_green";
  EXPECT_THROW(detectColumns({"u", "g", "r", "i"}, absent), CatalogueError);
}

TEST(ColumnDetection, BandLettersAreTakenAsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> header;
    ColumnChoice expected;
  } cases[] = {
      {"Cousins Imag beside SDSS magnitudes",
       {"umag", "gmag", "rmag", "imag", "Imag", "Umag"},
       {0, 1, 2, 3, -1, -1, -1, -1}},
      {"SDSS long names in any case",
       {"PSFMAG_U", "psfmag_g", "PsfMag_R", "psfMag_i", "PSFMAGERR_U"},
       {0, 1, 2, 3, 4, -1, -1, -1}},
      {"Johnson U B V R I are not u' g' r' i'",
       {"U", "B", "V", "R", "I", "u", "g", "r", "i", "dU", "du"},
       {5, 6, 7, 8, 10, -1, -1, -1}},
      {"SDSS vector columns, element by band",
       {"objID", "PSFMAG[0]", "PSFMAG[1]", "PSFMAG[2]", "PSFMAG[3]", "PSFMAG[4]", "PSFMAGERR[0]",
        "PSFMAGERR[1]", "PSFMAGERR[2]", "PSFMAGERR[3]", "PSFMAGERR[4]"},
       {1, 2, 3, 4, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detectColumns(c.header, {}), c.expected);
  }
  // A lone U does not stand in for u', even with no other candidate in the table.
  EXPECT_THROW(detectColumns({"U", "g", "r", "i"}, {}), CatalogueError) << "no u' column";
  ColumnOverrides inAnyCase;
  // IMAG equals neither column exactly and both without regard to case, so it is ambiguous; the
  // exact spelling Imag below settles it and takes column 4 over imag.
  inAnyCase[3] = "IMAG";
  EXPECT_THROW(detectColumns({"umag", "gmag", "rmag", "imag", "Imag"}, inAnyCase), CatalogueError)
      << "IMAG could be imag or Imag";
  inAnyCase[3] = "Imag";
  EXPECT_EQ(detectColumns({"umag", "gmag", "rmag", "imag", "Imag"}, inAnyCase)[3], 4);
  ColumnOverrides twice;
  // One column cannot serve two quantities, whether the user names it twice or, as in the next
  // case, names for g' the column found for u'.
  twice[0] = twice[1] = "u";
  EXPECT_THROW(detectColumns({"u", "g", "r", "i"}, twice), CatalogueError) << "--u u --g u";
  ColumnOverrides alsoFound;
  alsoFound[1] = "u";
  EXPECT_THROW(detectColumns({"u", "g", "r", "i"}, alsoFound), CatalogueError)
      << "--g u: u is also found for u'";
}

// The added columns' names: a name the table has takes a suffix, compared
// exactly in text and without regard to case in FITS.
TEST(OutputColumns, ANameTheTableHasTakesASuffix) {
  const std::vector<std::string> header = {"l", "b", "u", "g", "r", "i", "U", "status"};
  // The names come in output order, U, B and V first, with the status after the kResultFieldCount
  // results.
  const auto exact = addedColumnNames(header);
  EXPECT_EQ(exact[0], "U_2");
  EXPECT_EQ(exact[1], "B") << "b is not B in text";
  EXPECT_EQ(exact[kResultFieldCount], "status_2");
  const auto fits = addedColumnNames(header, NameMatch::IgnoringCase);
  EXPECT_EQ(fits[0], "U_2");
  EXPECT_EQ(fits[1], "B_2") << "FITS readers take B for b";
  EXPECT_EQ(fits[2], "V");
  // U is taken, and so is U_2 once case is ignored, so the suffix goes on to 3.
  EXPECT_EQ(addedColumnNames({"u_2", "U"}, NameMatch::IgnoringCase)[0], "U_3");
}

// SDSS magnitudes of one kind go with their own kind's uncertainties: a
// mix found by name is refused (a column the user names is taken).
TEST(ColumnDetection, SdssKindsAreNotMixed) {
  const auto bands = [](const std::string& prefix) {
    std::vector<std::string> names;
    for (const char* band : {"u", "g", "r", "i"}) names.push_back(prefix + band);
    return names;
  };
  const auto joinedHeaders = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> header = {"objID"};
    for (const auto& part : parts) header.insert(header.end(), part.begin(), part.end());
    return header;
  };
  struct Case {
    const char* name;
    std::vector<std::string> header;
    // Refused are different SDSS kinds together, among the magnitudes or between them and the
    // uncertainties. The err_ names state no kind and go with psfMag_, and dered_ goes with
    // modelMagErr_.
    bool refused;
  } cases[] = {
      {"psfMag with psfMagErr", joinedHeaders({bands("psfMag_"), bands("psfMagErr_")}), false},
      {"psfMag with modelMagErr", joinedHeaders({bands("psfMag_"), bands("modelMagErr_")}), true},
      {"psfMag u g r with modelMag i", {"psfMag_u", "psfMag_g", "psfMag_r", "modelMag_i"}, true},
      {"psfMag with err_u ...", joinedHeaders({bands("psfMag_"), bands("err_")}), false},
      {"dered with modelMagErr", joinedHeaders({bands("dered_"), bands("modelMagErr_")}), false},
      {"PSFMAG vectors with MODELMAGERR vectors",
       {"PSFMAG[0]", "PSFMAG[1]", "PSFMAG[2]", "PSFMAG[3]", "MODELMAGERR[0]"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      EXPECT_THROW(detectColumns(c.header, {}), CatalogueError);
    } else {
      EXPECT_NO_THROW(detectColumns(c.header, {}));
    }
  }
  try {
    // OptionStyle::Python turns the advice into u= ... di=, where the default speaks of --u NAME.
    // The whole text is compared, so a change of wording shows here.
    detectColumns({"psfMag_u", "psfMag_g", "psfMag_r", "modelMag_i"}, {}, OptionStyle::Python);
    ADD_FAILURE() << "a mix was taken";
  } catch (const CatalogueError& error) {
    EXPECT_STREQ(error.what(),
                 "the columns found are SDSS magnitudes of different kinds (psfMag_u, psfMag_g, "
                 "psfMag_r, modelMag_i): a magnitude and its uncertainty belong to one kind; "
                 "choose the columns with u= ... di=");
  }
  ColumnOverrides chosen;
  // Only i' is named; the other three are still found as psfMag columns, and the mix is accepted
  // because the user asked for it.
  chosen[3] = "modelMag_i";
  EXPECT_EQ(detectColumns({"psfMag_u", "psfMag_g", "psfMag_r", "modelMag_i"}, chosen)[3], 3);
}

}  // namespace
}  // namespace quelmar::catalogue
