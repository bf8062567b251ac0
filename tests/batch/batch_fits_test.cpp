/*
 * Runs the FITS side of the batch program on tables that cfitsio writes into a temporary folder,
 * and compares the outcome with values computed apart or with a second run. A small table with
 * known rejects is read back from the output by column position; a large one of random and
 * edge-case bits is decoded cell by cell beside cfitsio, then transformed with row groups in place
 * off and on, where both files must agree. Two further tests expect a CatalogueError with its
 * exact text. The cfitsio calls are chained through one status variable: once it is nonzero, later
 * calls do no work, so one check after the chain covers them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <fitsio.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "batch/fits/fits_cells.h"
#include "batch/fits/fits_table.h"
#include "batch_test_support.h"
#include "catalogue/catalogue_error.h"
#include "form/star_transform.h"

namespace quelmar::batch::fits {
namespace {

// Writes a small table: objID (J), u (D), g r i dg (E), di (I with TNULL -1).
void writeStars(const std::string& path) {
  // Read down the columns, the first row has a null di (-1 is its TNULL), the second a NaN g, the
  // third nothing amiss, and the fourth a u of 40, out of bounds. So rows 0 and 2 complete and
  // rows 1 and 3 are rejected; the tests below count on this order.
  const double u[] = {16.5, 16.5, 16.5, 40.0};
  const float g[] = {15.2f, std::nanf(""), 15.2f, 15.2f};
  const float r[] = {14.7f, 14.7f, 14.7f, 14.7f};
  const float i[] = {14.5f, 14.5f, 14.5f, 14.5f};
  const float dg[] = {0.02f, 0.02f, 0.02f, 0.02f};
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
  // The diskfile call takes the path literally, which FileNamesAreTakenLiterally needs for its
  // names with brackets. It refuses a path that already exists, so each table needs a fresh name
  // or an emptied folder.
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_tbl(f, BINARY_TBL, 0, 7, names, forms, nullptr, "STARS", &status);
  long null = -1;
  fits_write_key(f, TLONG, "TNULL7", &null, "null di", &status);
  // Writing the TNULL7 key does not update the column definitions cfitsio holds for the open file,
  // so the null value is set there as well.
  fits_set_btblnull(f, 7, -1, &status);
  fits_write_col(f, TLONG, 1, 1, 1, 4, const_cast<long*>(id), &status);
  fits_write_col(f, TDOUBLE, 2, 1, 1, 4, const_cast<double*>(u), &status);
  fits_write_col(f, TFLOAT, 3, 1, 1, 4, const_cast<float*>(g), &status);
  fits_write_col(f, TFLOAT, 4, 1, 1, 4, const_cast<float*>(r), &status);
  fits_write_col(f, TFLOAT, 5, 1, 1, 4, const_cast<float*>(i), &status);
  fits_write_col(f, TFLOAT, 6, 1, 1, 4, const_cast<float*>(dg), &status);
  fits_write_col(f, TSHORT, 7, 1, 1, 4, const_cast<short*>(di), &status);
  fits_close_file(f, &status);
  // A fatal assertion leaves only this helper: after a failed write the calling test is marked
  // failed but still runs on.
  ASSERT_EQ(status, 0);
}

// Holds exactly four rows, the number writeStars writes; a longer table needs larger arrays here
// and larger counts in readBack. Each status text must fit in 32 characters with its terminating
// null.
struct ReadBack {
  int columns = 0;
  long ids[4] = {};
  float U[4] = {}, dB[4] = {}, dUB[4] = {};
  char status[4][32] = {};
};

// Finds results by position, so it fits only an output made from the seven columns of writeStars.
// Results start at column 8: U is 8, dB is 8 + 10 = 18, dUB is 8 + 14 = 22, and the status text is
// the last, 7 + 19 = 26. A column added to the input or a changed result order shifts these
// numbers.
ReadBack readBack(const std::string& path) {
  ReadBack back;
  fitsfile* f = nullptr;
  int status = 0;
  int type = 0;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, 2, &type, &status);
  fits_get_num_cols(f, &back.columns, &status);
  fits_read_col(f, TLONG, 1, 1, 1, 4, nullptr, back.ids, nullptr, &status);
  // With a null pointer for the null value cfitsio does no null substitution, so NaN results
  // arrive as NaN and the tests can look for them.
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
  // The reference comes from calling the transform directly with the first row's magnitudes. Only
  // its U is compared, and exactly: the table route must give the same single-precision number,
  // not merely a close one.
  const StarTransform star =
      transformValues({16.5f, 15.2f, 14.7f, 14.5f, std::nullopt, 0.02f, std::nullopt, 0.0f});
  EXPECT_EQ(back.U[0], star.magnitudes.U);
  EXPECT_TRUE(std::isnan(back.U[1])) << "a rejected row has NaN results";
  EXPECT_TRUE(std::isnan(back.dB[0])) << "dB needs dr, which the table lacks";
  // The table has neither a du nor a dr column, so this uncertainty stays NaN even though the row
  // itself completes.
  EXPECT_TRUE(std::isnan(back.dUB[0]));
  EXPECT_STREQ(back.status[0], "Completed");
  EXPECT_STREQ(back.status[1], "Error with g'");
  EXPECT_STREQ(back.status[3], "Error with u'");
}

TEST(FitsTable, ReadsGzipCompressedInput) {
  const TemporaryFolder folder;
  const std::string input = (folder.path / "stars.fits").string();
  writeStars(input);
  // gzip replaces stars.fits by stars.fits.gz, so only the compressed file is left to read. The
  // test needs a gzip command on the path.
  ASSERT_EQ(std::system(("gzip -f " + input).c_str()), 0);
  const std::string output = (folder.path / "out.fits").string();
  EXPECT_EQ(runFitsTable(input + ".gz", output, {}).completed, 2);
  EXPECT_STREQ(readBack(output).status[2], "Completed");
}

// fpack -table's form: each column's tiles compressed into variable-length
// arrays under the column's name (ZTABLE = T), which the rows cannot be
// read from in place.
TEST(FitsTable, ATileCompressedTableIsRefusedNamingItsCompressionAndFunpack) {
  const TemporaryFolder folder;
  const std::string plain = (folder.path / "plain.fits").string();
  const std::string packed = (folder.path / "packed.fits").string();
  {
    constexpr long kRows = 1000;  // cfitsio leaves a smaller table as it is
    // One array serves all four columns, so every row has u, g, r and i at 15.2 and is accepted;
    // the plain run below therefore completes all 1000 rows.
    const std::vector<float> g(kRows, 15.2f);
    fitsfile* f = nullptr;
    int status = 0;
    char* names[] = {const_cast<char*>("u"), const_cast<char*>("g"), const_cast<char*>("r"),
                     const_cast<char*>("i")};
    char* forms[] = {const_cast<char*>("E"), const_cast<char*>("E"), const_cast<char*>("E"),
                     const_cast<char*>("E")};
    fits_create_diskfile(&f, plain.c_str(), &status);
    fits_create_tbl(f, BINARY_TBL, 0, 4, names, forms, nullptr, "STARS", &status);
    for (int column = 1; column <= 4; ++column) {
      fits_write_col(f, TFLOAT, column, 1, 1, kRows, const_cast<float*>(g.data()), &status);
    }
    fitsfile* out = nullptr;
    fits_create_diskfile(&out, packed.c_str(), &status);
    // The primary HDU is copied first so that the compressed table lands in HDU 2, the number the
    // expected message names.
    fits_movabs_hdu(f, 1, nullptr, &status);
    fits_copy_hdu(f, out, 0, &status);
    fits_movabs_hdu(f, 2, nullptr, &status);
    fits_compress_table(f, out, &status);
    int compressed = 0;
    // Read from the HDU just written, this shows that compression really took place. Without it a
    // table that cfitsio had copied unchanged would make the refusal below fail for a misleading
    // reason.
    fits_read_key(out, TLOGICAL, "ZTABLE", &compressed, nullptr, &status);
    fits_close_file(out, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(compressed);
  }
  const std::string output = (folder.path / "out.fits").string();
  EXPECT_EQ(runFitsTable(plain, output, {}).completed, 1000) << "the table before it was packed";
  // The plain run has just created this file. It has to go, or the last check, that a refused run
  // leaves no output, could not tell an old file from a new one.
  std::filesystem::remove(output);
  try {
    runFitsTable(packed, output, {});
    ADD_FAILURE() << "a tile-compressed table was read";
  } catch (const catalogue::CatalogueError& error) {
    EXPECT_EQ(std::string(error.what()),
              packed +
                  ": HDU 2 is a tile-compressed table (ZTABLE = T, its columns compressed with "
                  "GZIP_2, as fpack -table writes it), which quelmar-batch does not expand; "
                  "expand it first with funpack (funpack -O plain.fits " +
                  packed + ") and give it the plain file");
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST(FitsTable, FileNamesAreTakenLiterally) {
  // In cfitsio's extended syntax "a.fits(b.fits)" opens a.fits and writes a
  // copy to b.fits, and "a.fits[2]" picks another HDU: with a.fits beside
  // them, a catalogue's name must do neither.
  const TemporaryFolder folder;
  // This is the bait: both names below begin with the name of this existing file, so a reader
  // using the extended syntax would find something to open instead of failing at once.
  writeStars((folder.path / "stars.fits").string());
  int run = 0;
  for (const char* name : {"stars.fits(copy.fits)", "stars.fits[2]"}) {
    SCOPED_TRACE(name);
    const std::string input = (folder.path / name).string();
    writeStars(input);
    for (const std::string& path : {input, input + ".gz"}) {
      if (path != input) {
        // The single quotes keep the shell from interpreting the parentheses and brackets; -c
        // writes to standard output and so leaves the uncompressed input in place.
        ASSERT_EQ(std::system(("gzip -c '" + input + "' > '" + path + "'").c_str()), 0);
      }
      // The counter gives the four runs, two names each plain and gzipped, the separate outputs
      // out0.fits to out3.fits.
      const std::string output = (folder.path / ("out" + std::to_string(run++) + ".fits")).string();
      EXPECT_EQ(runFitsTable(path, output, {}).rows, 4);
      EXPECT_FALSE(std::filesystem::exists(folder.path / "copy.fits"));
    }
  }
}

// A table with a magnitude or uncertainty column of every plain type (and
// the same bit patterns in each IEEE column's rows: subnormals, -0,
// infinities, NaNs, any bits), written through cfitsio, with an image
// before it and another table after it.
struct MixedTable {
  static constexpr long kRows = 40000;  // several row groups on 4 threads
  std::vector<std::uint8_t> bytes;
  std::vector<short> shorts;
  std::vector<int> ints;
  std::vector<long long> longs;
  std::vector<std::uint32_t> floatBits;
  std::vector<std::uint64_t> doubleBits;
};

// Builds three HDUs: a small image, the STARS table in HDU 2 and an empty EXTRA table. A STARS row
// is 46 bytes wide (1 + 2 + 4 + 8 + 4 + 8 + 7 + 12), its first six columns starting at bytes 0, 1,
// 3, 7, 15 and 19. ReadAsCfitsioReadsThem repeats those offsets in its layouts, so a change to the
// column types or their order must be made in both places.
MixedTable writeMixedTable(const std::string& path, bool checksums) {
  MixedTable t;
  // The fixed seed gives the same cells on each call, so a failing row number can be reproduced.
  std::mt19937_64 random(1237);
  const std::uint32_t floatEdges[] = {0x00000001u, 0x80000000u, 0x007FFFFFu, 0x7F800000u,
                                      0xFF800000u, 0x7FC00000u, 0x41840000u, 0x3C23D70Au};
  for (long row = 0; row < MixedTable::kRows; ++row) {
    t.bytes.push_back(static_cast<std::uint8_t>(random() % 32));
    // The remainder is unsigned, so taking 5 away may wrap around; the cast brings it back to the
    // range -5 to 34. The null value 7 lies inside it, so some cells are null.
    t.shorts.push_back(static_cast<short>(random() % 40 - 5));
    t.ints.push_back(static_cast<int>(random() % 40 - 5));
    t.longs.push_back(static_cast<long long>(random() % 40) - 5);
    const auto magnitude = std::bit_cast<std::uint32_t>(
        static_cast<float>(static_cast<double>(random() % 3000) / 100.0));
    // Rows take turns: an edge case from the list, any 32 bits at all, then an ordinary magnitude
    // from 0.00 to 29.99. The last kind keeps enough rows acceptable for the transform to complete
    // some.
    t.floatBits.push_back(row % 3 == 0   ? floatEdges[random() % 8]
                          : row % 3 == 1 ? static_cast<std::uint32_t>(random())
                                         : magnitude);
    // Every fourth double is any 64 bits; the others widen the float of the same row. A subnormal
    // float becomes a normal double when widened, so subnormal doubles can come only from the
    // random rows.
    t.doubleBits.push_back(row % 4 == 0 ? random()
                                        : std::bit_cast<std::uint64_t>(static_cast<double>(
                                              std::bit_cast<float>(t.floatBits.back()))));
  }
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  long axes[] = {3, 2};
  fits_create_img(f, SHORT_IMG, 2, axes, &status);
  char* names[] = {const_cast<char*>("u"),    const_cast<char*>("g"),     const_cast<char*>("r"),
                   const_cast<char*>("i"),    const_cast<char*>("du"),    const_cast<char*>("dg"),
                   const_cast<char*>("note"), const_cast<char*>("PSFERR")};
  char* forms[] = {const_cast<char*>("B"),  const_cast<char*>("I"), const_cast<char*>("J"),
                   const_cast<char*>("K"),  const_cast<char*>("E"), const_cast<char*>("D"),
                   const_cast<char*>("7A"), const_cast<char*>("3E")};
  fits_create_tbl(f, BINARY_TBL, 0, 8, names, forms, nullptr, "STARS", &status);
  long long null = 7;
  // Column 3 is left out on purpose: a 7 there is an ordinary value, which covers an integer
  // column without a null value.
  for (const char* key : {"TNULL1", "TNULL2", "TNULL4"}) {
    fits_write_key(f, TLONGLONG, key, &null, "null", &status);
  }
  fits_set_btblnull(f, 1, 7, &status);
  fits_set_btblnull(f, 2, 7, &status);
  fits_set_btblnull(f, 4, 7, &status);
  const long n = MixedTable::kRows;
  fits_write_col(f, TBYTE, 1, 1, 1, n, t.bytes.data(), &status);
  fits_write_col(f, TSHORT, 2, 1, 1, n, t.shorts.data(), &status);
  fits_write_col(f, TINT, 3, 1, 1, n, t.ints.data(), &status);
  fits_write_col(f, TLONGLONG, 4, 1, 1, n, t.longs.data(), &status);
  // The IEEE cells' bits as they are: written as raw bytes, big-endian.
  std::vector<unsigned char> row(4 + 8);
  for (long k = 0; k < n; ++k) {
    // FITS stores numbers big-endian; the swap gives that order on a little-endian machine.
    const std::uint32_t fb = __builtin_bswap32(t.floatBits[static_cast<std::size_t>(k)]);
    const std::uint64_t db = __builtin_bswap64(t.doubleBits[static_cast<std::size_t>(k)]);
    std::memcpy(row.data(), &fb, 4);
    std::memcpy(row.data() + 4, &db, 8);
    // cfitsio counts rows and bytes from one. Columns 1 to 4 take 1 + 2 + 4 + 8 = 15 bytes, so
    // column 5 starts at byte 16, and the 12 bytes fill the float and the double next to it.
    fits_write_tblbytes(f, k + 1, 1 + 1 + 2 + 4 + 8, 12, row.data(), &status);
  }
  std::vector<char*> notes(static_cast<std::size_t>(n), const_cast<char*>("a star"));
  fits_write_col(f, TSTRING, 7, 1, 1, n, notes.data(), &status);
  std::vector<float> vectors(static_cast<std::size_t>(n * 3));
  for (std::size_t k = 0; k < vectors.size(); ++k) {
    // Three elements a row make 120000, so the 40000 bit patterns are used three times over.
    // Dividing by 40 brings the ordinary magnitudes down to at most 0.75, the size of an
    // uncertainty.
    vectors[k] = std::bit_cast<float>(t.floatBits[k % t.floatBits.size()]) / 40.0f;
  }
  fits_write_col(f, TFLOAT, 8, 1, 1, n * 3, vectors.data(), &status);
  // The checksum goes to the current HDU only, so this must come before EXTRA is created. The
  // image and EXTRA carry none.
  if (checksums) fits_write_chksum(f, &status);
  char* extraNames[] = {const_cast<char*>("flag")};
  char* extraForms[] = {const_cast<char*>("J")};
  fits_create_tbl(f, BINARY_TBL, 0, 1, extraNames, extraForms, nullptr, "EXTRA", &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return t;
}

// A file's bytes, its CHECKSUM and DATASUM cards blanked: their comments
// hold the time they were written.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Header cards are 80 bytes long and FITS blocks are 2880 bytes, 36 cards, so steps of 80 from
  // the start of the file meet every card of every header. Blanking a card keeps the length, so
  // all later bytes stay comparable.
  for (std::size_t card = 0; card + 80 <= bytes.size(); card += 80) {
    if (bytes.compare(card, 9, "CHECKSUM=") == 0 || bytes.compare(card, 9, "DATASUM =") == 0) {
      bytes.replace(card, 80, 80, ' ');
    }
  }
  return bytes;
}

// Whether every HDU's checksums (where it has them) hold.
bool checksumsHold(const std::string& path) {
  fitsfile* f = nullptr;
  int status = 0, count = 0, type = 0;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_get_num_hdus(f, &count, &status);
  bool hold = status == 0;
  for (int hdu = 1; hdu <= count; ++hdu) {
    int data = 0, header = 0;
    fits_movabs_hdu(f, hdu, &type, &status);
    fits_verify_chksum(f, &data, &header, &status);
    // cfitsio reports 1 for a checksum that holds, 0 for one that is absent and -1 for one that is
    // wrong, so HDUs without checksums pass. A file that cannot be opened leaves status nonzero,
    // and the result is false.
    hold = hold && status == 0 && data >= 0 && header >= 0;
  }
  fits_close_file(f, &status);
  return hold;
}

// The value of an IEEE cell (big-endian) that is subnormal; nothing else.
std::optional<double> subnormalValue(const CellLayout& layout, const unsigned char* cell) {
  if (layout.kind == CellLayout::Kind::Float) {
    std::uint32_t bits;
    // The cell may stand at any byte offset, 15 for the float column here, so its bits are copied
    // out instead of read through a float pointer.
    std::memcpy(&bits, cell, 4);
    const float value = std::bit_cast<float>(__builtin_bswap32(bits));
    // The test is made on the float itself: once widened to double, the value would count as
    // normal.
    if (std::fpclassify(value) == FP_SUBNORMAL) return value;
  } else if (layout.kind == CellLayout::Kind::Double) {
    std::uint64_t bits;
    std::memcpy(&bits, cell, 8);
    const double value = std::bit_cast<double>(__builtin_bswap64(bits));
    if (std::fpclassify(value) == FP_SUBNORMAL) return value;
  }
  return std::nullopt;
}

TEST(FitsCells, ReadAsCfitsioReadsThem) {
  const TemporaryFolder folder;
  const std::string path = (folder.path / "mixed.fits").string();
  writeMixedTable(path, false);
  // Each column as it is, then scaled as catalogues scale them (magnitudes
  // in milli-mag integers, unsigned integers by TZERO, IEEE values too).
  struct Scaling {
    double scale, zero;
  } scalings[] = {{1.0, 0.0}, {0.001, 0.0}, {2.5, -1.25}, {1.0, -128.0}, {1.0, 32768.0}};
  for (const Scaling& scaling : scalings) {
    SCOPED_TRACE(testing::Message() << "TSCAL " << scaling.scale << " TZERO " << scaling.zero);
    fitsfile* f = nullptr;
    int status = 0, type = 0;
    fits_open_diskfile(&f, path.c_str(), READWRITE, &status);
    fits_movabs_hdu(f, 2, &type, &status);
    for (int column = 1; column <= 6; ++column) {
      // The key updates pile up in one file. When column 4 is passed over it keeps the scaling of
      // the pass before, so the comparison loop below must skip it under the same condition.
      if (column == 4 && scaling.scale == 1.0 && scaling.zero != 0.0) continue;  // not read by us
      char key[FLEN_KEYWORD];
      fits_make_keyn("TSCAL", column, key, &status);
      // The -15 asks for 15 significant digits, enough for 0.001 to be read back as the same
      // double that the layout gets below. The comparisons are bit for bit, so a rounded key would
      // break them.
      fits_update_key_dbl(f, key, scaling.scale, -15, nullptr, &status);
      fits_make_keyn("TZERO", column, key, &status);
      fits_update_key_dbl(f, key, scaling.zero, -15, nullptr, &status);
    }
    // cfitsio keeps its own copy of the column definitions; this makes it read the header again,
    // or the reads below would still use the old scaling.
    fits_set_hdustruc(f, &status);
    ASSERT_EQ(status, 0);
    const long n = MixedTable::kRows;
    long width = 0;
    fits_read_key(f, TLONG, "NAXIS1", &width, nullptr, &status);
    std::vector<unsigned char> raw(static_cast<std::size_t>(n * width));
    fits_read_tblbytes(f, 1, 1, n * width, raw.data(), &status);
    // Each layout gives the kind of cell, its byte offset in the row and its null value, where {}
    // means none. Offsets and nulls must match what writeMixedTable wrote; scale and zero are
    // filled in for each pass.
    struct Column {
      int number;
      CellLayout layout;
    } columns[] = {{1, {CellLayout::Kind::Byte, 0, 7}},    {2, {CellLayout::Kind::Short, 1, 7}},
                   {3, {CellLayout::Kind::Int, 3, {}}},    {4, {CellLayout::Kind::Long, 7, 7}},
                   {5, {CellLayout::Kind::Float, 15, {}}}, {6, {CellLayout::Kind::Double, 19, {}}}};
    for (Column& column : columns) {
      SCOPED_TRACE(column.number);
      if (column.number == 4 && scaling.scale == 1.0 && scaling.zero != 0.0) continue;
      column.layout.scale = scaling.scale;
      column.layout.zero = scaling.zero;
      std::vector<double> expected(static_cast<std::size_t>(n));
      std::vector<char> expectedNull(static_cast<std::size_t>(n));
      int anyNull = 0;
      fits_read_colnull(f, TDOUBLE, column.number, 1, 1, n, expected.data(), expectedNull.data(),
                        &anyNull, &status);
      ASSERT_EQ(status, 0);
      std::vector<float> singles(static_cast<std::size_t>(n));
      readSingles(column.layout, raw.data(), static_cast<std::size_t>(width),
                  static_cast<std::size_t>(n), singles.data());
      for (long row = 0; row < n; ++row) {
        const auto k = static_cast<std::size_t>(row);
        double value = 0.0;
        char isNull = 0;
        const unsigned char* const cell =
            raw.data() + k * static_cast<std::size_t>(width) + column.layout.offset;
        readCell(column.layout, raw.data() + k * static_cast<std::size_t>(width), value, isNull);
        ASSERT_EQ(isNull, expectedNull[k]) << "row " << row;
        // The one difference on purpose: cfitsio reads a subnormal as 0 (or
        // TZERO); here it keeps its value, as every front end reads it.
        if (const std::optional<double> subnormal = subnormalValue(column.layout, cell)) {
          // Only a TZERO of 0 makes the two readings differ: with -1.25, say, a subnormal times
          // 2.5 vanishes in the sum and both give -1.25.
          expected[k] = column.layout.scale == 1.0 && column.layout.zero == 0.0
                            ? *subnormal
                            : *subnormal * column.layout.scale + column.layout.zero;
        }
        if (isNull == 0) {
          // Bits are compared because == would take -0 for 0 and would reject equal NaNs. Null
          // cells are left out, as only their flag has a defined meaning.
          ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected[k]))
              << "row " << row;
        }
        // readSingles returns no null flags: a null cell must come out as the NaN that
        // storedSingleOrNaN gives, so null rows are compared here too.
        ASSERT_EQ(
            std::bit_cast<std::uint32_t>(singles[k]),
            std::bit_cast<std::uint32_t>(storedSingleOrNaN(
                expectedNull[k] != 0 ? std::numeric_limits<double>::quiet_NaN() : expected[k])))
            << "row " << row;
      }
    }
    fits_close_file(f, &status);
  }
}

TEST(FitsTable, RowGroupsInPlaceWriteWhatCfitsioWrites) {
  // Every plain column type for the eight inputs, a vector element, HDUs
  // before and after, with and without checksums: the file written in place
  // on several threads is the one written through cfitsio, byte for byte.
  // Scaled columns (TSCAL, TZERO) go through the row groups too.
  const TemporaryFolder folder;
  for (const bool checksums : {false, true}) {
    for (const bool scaled : {false, true}) {
      SCOPED_TRACE(checksums ? "checksums" : "no checksums");
      SCOPED_TRACE(scaled ? "scaled" : "not scaled");
      const std::string input = (folder.path / "mixed.fits").string();
      writeMixedTable(input, checksums);
      if (scaled) {
        fitsfile* f = nullptr;
        int status = 0, type = 0;
        fits_open_diskfile(&f, input.c_str(), READWRITE, &status);
        fits_movabs_hdu(f, 2, &type, &status);
        // Columns 1 and 4 stay unscaled, so one run mixes both sorts. The stored integers -5 to 34
        // become 9.995 to 10.034, while the null value is still matched against the stored 7.
        for (const int column : {2, 3, 5, 6}) {
          char key[FLEN_KEYWORD];
          fits_make_keyn("TSCAL", column, key, &status);
          fits_update_key_dbl(f, key, 0.001, -15, nullptr, &status);
          fits_make_keyn("TZERO", column, key, &status);
          fits_update_key_dbl(f, key, 10.0, -15, nullptr, &status);
        }
        // The new keys changed the header after writeMixedTable had summed it, so the checksum is
        // renewed before the table serves as input.
        if (checksums) fits_write_chksum(f, &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
      }
      FitsRunOptions options;
      // The eighth input is taken from one element of the three-element PSFERR column, as no
      // column of the table is named for it.
      options.overrides[7] = "PSFERR[1]";
      options.rowGroupsInPlace = false;
      const std::string reference = (folder.path / "reference.fits").string();
      const RowCounts expected = runFitsTable(input, reference, options);
      // Both kinds of row must occur, or equal files would prove little about one of them.
      EXPECT_GT(expected.completed, 0);
      EXPECT_GT(expected.rejected(), 0);
      const std::string referenceBytes = fileBytes(reference);
      for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        options.rowGroupsInPlace = true;
        options.threads = threads;
        const std::string output =
            (folder.path / ("out" + std::to_string(threads) + ".fits")).string();
        const RowCounts counts = runFitsTable(input, output, options);
        EXPECT_EQ(counts.completed, expected.completed);
        EXPECT_EQ(counts.rejectedMagnitude, expected.rejectedMagnitude);
        // A plain true or false keeps a mismatch from printing two files of more than a megabyte
        // each. As fileBytes blanks the checksum cards, checksumsHold then verifies them in the
        // output itself.
        EXPECT_TRUE(fileBytes(output) == referenceBytes);
        EXPECT_TRUE(checksumsHold(output));
      }
      // The next round creates mixed.fits under the same name, which fits_create_diskfile would
      // refuse if the file were still there.
      for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        std::filesystem::remove(entry.path());
      }
    }
  }
}

// A table shared among tasks: planned once, its ranges' rows make the
// file that one run makes, and a file changed after its plan is refused.
TEST(FitsTable, RowRangesFromOnePlanMakeTheWholeTable) {
  const TemporaryFolder folder;
  const std::string input = (folder.path / "stars.fits").string();
  writeStars(input);
  const FitsRunOptions options;
  const FitsTableRows table = fitsTableRows(input, options);
  ASSERT_TRUE(table.inRanges);
  ASSERT_GE(table.rows, 2);
  const long half = table.rows / 2;
  FitsRunOptions join;
  // Ranges are a zero-based first row and a count: four rows give (0, 2) and (2, 2). The second
  // takes what is left, so an odd count is covered too; five rows would give 2 and 3.
  for (const auto& [first, count] : {std::pair{0L, half}, std::pair{half, table.rows - half}}) {
    const std::string part = (folder.path / ("part" + std::to_string(first))).string();
    transformFitsRows(input, table, part, first, count, options);
    // The parts are listed in row order, the order in which the joined file must hold them.
    join.rowParts.push_back(part);
  }
  const std::string whole = (folder.path / "whole.fits").string();
  const std::string joined = (folder.path / "joined.fits").string();
  runFitsTable(input, whole, options);
  runFitsTable(input, joined, join);
  EXPECT_TRUE(fileBytes(joined) == fileBytes(whole));

  // The contents stay the same and only the modification time moves, so the refusal must come from
  // the file's time and not from its bytes.
  std::filesystem::last_write_time(
      input, std::filesystem::last_write_time(input) + std::chrono::seconds(5));
  try {
    transformFitsRows(input, table, (folder.path / "late").string(), 0, half, options);
    ADD_FAILURE() << "a file changed since its plan was read as planned";
  } catch (const catalogue::CatalogueError& error) {
    EXPECT_EQ(std::string(error.what()),
              input + ": the file changed while its rows were transformed");
  }
}

}  // namespace
}  // namespace quelmar::batch::fits
