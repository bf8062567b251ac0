/*
 * Runs FITS binary tables through runFitsTable and reads the results back with cfitsio. writeStars
 * makes the four-row input: rows 0 and 2 can be transformed, row 1 has no g' and row 3 has a u'
 * out of bounds. readBack fetches cells by column position, so it depends on the seven input
 * columns and on the order of the results after them. The tests check the counts, the cells, gzip
 * input and file names that look like cfitsio syntax.
 */
#include <gtest/gtest.h>

#include <fitsio.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "batch/fits_table.h"
#include "batch_test_support.h"
#include "form/star_transform.h"

namespace quelmar::batch {
namespace {

// Writes a small table: objID (J), u (D), g r i dg (E), di (I with TNULL -1).
void writeStars(const std::string& path) {
  const double u[] = {16.5, 16.5, 16.5, 40.0};
  const float g[] = {15.2f, std::nanf(""), 15.2f, 15.2f};
  const float r[] = {14.7f, 14.7f, 14.7f, 14.7f};
  const float i[] = {14.5f, 14.5f, 14.5f, 14.5f};
  const float dg[] = {0.02f, 0.02f, 0.02f, 0.02f};
  // Only row 0's -1 equals the null value set for this column below; the zeros are real
  // uncertainties.
  const short di[] = {-1, 0, 0, 0};
  const long id[] = {10, 11, 12, 13};
  fitsfile* f = nullptr;
  int status = 0;
  char* names[] = {const_cast<char*>("objID"), const_cast<char*>("u"), const_cast<char*>("g"),
                   const_cast<char*>("r"),     const_cast<char*>("i"), const_cast<char*>("dg"),
                   const_cast<char*>("di")};
  char* forms[] = {const_cast<char*>("J"), const_cast<char*>("D"), const_cast<char*>("E"),
                   const_cast<char*>("E"), const_cast<char*>("E"), const_cast<char*>("E"),
                   const_cast<char*>("I")};
  // The cfitsio calls share one status: after a failure the later ones do nothing and keep the
  // first error, so the single check at the end covers them all. The diskfile form takes the path
  // literally, which the names with brackets need.
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_tbl(f, BINARY_TBL, 0, 7, names, forms, nullptr, "STARS", &status);
  long null = -1;
  // The keyword records the null in the file; fits_set_btblnull sets it for the handle already
  // open. Columns count from 1, so 7 is di.
  fits_write_key(f, TLONG, "TNULL7", &null, "null di", &status);
  fits_set_btblnull(f, 7, -1, &status);
  fits_write_col(f, TLONG, 1, 1, 1, 4, const_cast<long*>(id), &status);
  fits_write_col(f, TDOUBLE, 2, 1, 1, 4, const_cast<double*>(u), &status);
  fits_write_col(f, TFLOAT, 3, 1, 1, 4, const_cast<float*>(g), &status);
  fits_write_col(f, TFLOAT, 4, 1, 1, 4, const_cast<float*>(r), &status);
  fits_write_col(f, TFLOAT, 5, 1, 1, 4, const_cast<float*>(i), &status);
  fits_write_col(f, TFLOAT, 6, 1, 1, 4, const_cast<float*>(dg), &status);
  fits_write_col(f, TSHORT, 7, 1, 1, 4, const_cast<short*>(di), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

// Cells of the four rows. They start as zeros, so the NaN checks cannot pass on a column that was
// not read.
struct ReadBack {
  int columns = 0;
  long ids[4] = {};
  float U[4] = {}, dB[4] = {}, dUB[4] = {};
  char status[4][32] = {};
};

ReadBack readBack(const std::string& path) {
  ReadBack back;
  fitsfile* f = nullptr;
  int status = 0;
  int type = 0;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, 2, &type, &status);
  fits_get_num_cols(f, &back.columns, &status);
  fits_read_col(f, TLONG, 1, 1, 1, 4, nullptr, back.ids, nullptr, &status);
  // The input columns take 1 to 7, so U is column 8, dB 8 + 10 = 18, dUB 8 + 14 = 22, and the
  // status, last of the 19 added, 7 + 19 = 26.
  fits_read_col(f, TFLOAT, 8, 1, 1, 4, nullptr, back.U, nullptr, &status);
  fits_read_col(f, TFLOAT, 8 + 10, 1, 1, 4, nullptr, back.dB, nullptr, &status);
  fits_read_col(f, TFLOAT, 8 + 14, 1, 1, 4, nullptr, back.dUB, nullptr, &status);
  char* texts[] = {back.status[0], back.status[1], back.status[2], back.status[3]};
  fits_read_col(f, TSTRING, 26, 1, 1, 4, nullptr, texts, nullptr, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return back;
}

TEST(FitsTable, RoundTripWithNullCells) {
  const TemporaryFolder folder;
  const std::string input = (folder.path / "stars.fits").string();
  writeStars(input);
  const std::string output = (folder.path / "out.fits").string();
  const RowCounts counts = runFitsTable(input, output, {});
  EXPECT_EQ(counts.rows, 4);
  EXPECT_EQ(counts.completed, 2);
  EXPECT_EQ(counts.rejectedMagnitude[1], 1) << "a NaN g' counts as empty";
  EXPECT_EQ(counts.rejectedMagnitude[0], 1) << "u' 40 is out of bounds";

  const ReadBack back = readBack(output);
  ASSERT_EQ(back.columns, 7 + 19);
  EXPECT_EQ(back.ids[3], 13) << "input columns are kept";
  // U is compared exactly: 16.5 is the same number in the D column as in a float, and the g, r and
  // i cells are stored as floats.
  const StarTransform star =
      transformValues({16.5f, 15.2f, 14.7f, 14.5f, std::nullopt, 0.02f, std::nullopt, 0.0f});
  EXPECT_EQ(back.U[0], star.magnitudes.U);
  EXPECT_TRUE(std::isnan(back.U[1])) << "a rejected row has NaN results";
  EXPECT_TRUE(std::isnan(back.dB[0])) << "dB needs dr, which the table lacks";
  EXPECT_TRUE(std::isnan(back.dUB[0]));
  EXPECT_STREQ(back.status[0], "Completed");
  EXPECT_STREQ(back.status[1], "Error with g'");
  EXPECT_STREQ(back.status[3], "Error with u'");
}

TEST(FitsTable, ReadsGzipCompressedInput) {
  const TemporaryFolder folder;
  const std::string input = (folder.path / "stars.fits").string();
  writeStars(input);
  // gzip -f replaces stars.fits with stars.fits.gz, so only the compressed file is there to read.
  ASSERT_EQ(std::system(("gzip -f " + input).c_str()), 0);
  const std::string output = (folder.path / "out.fits").string();
  EXPECT_EQ(runFitsTable(input + ".gz", output, {}).completed, 2);
  EXPECT_STREQ(readBack(output).status[2], "Completed");
}

TEST(FitsTable, FileNamesAreTakenLiterally) {
  // In cfitsio's extended syntax "a.fits(b.fits)" opens a.fits and writes a
  // copy to b.fits, and "a.fits[2]" picks another HDU: with a.fits beside
  // them, a catalogue's name must do neither.
  const TemporaryFolder folder;
  writeStars((folder.path / "stars.fits").string());
  int run = 0;
  for (const char* name : {"stars.fits(copy.fits)", "stars.fits[2]"}) {
    SCOPED_TRACE(name);
    const std::string input = (folder.path / name).string();
    writeStars(input);
    // Each name is tried plain and compressed, four runs in all, with outputs out0.fits to
    // out3.fits so that none meets an existing file. The quotes in the gzip command keep the shell
    // from interpreting the parentheses.
    for (const std::string& path : {input, input + ".gz"}) {
      if (path != input) {
        ASSERT_EQ(std::system(("gzip -c '" + input + "' > '" + path + "'").c_str()), 0);
      }
      const std::string output = (folder.path / ("out" + std::to_string(run++) + ".fits")).string();
      EXPECT_EQ(runFitsTable(path, output, {}).rows, 4);
      EXPECT_FALSE(std::filesystem::exists(folder.path / "copy.fits"));
    }
  }
}

}  // namespace
}  // namespace quelmar::batch
