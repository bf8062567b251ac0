// Writes a deterministic SDSS-like catalogue for the catalogue tool's
// benchmark: objID, ra, dec, psfMag_u..i, psfMagErr_u..i, as CSV on
// standard output, or as a FITS binary table (single-precision magnitudes).
//
// Usage: make_catalogue ROWS [--fits FILE]
#include <fitsio.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One row of the catalogue. Both arrays run in the order u, g, r, i, so mag[b] and err[b] belong
// to the same band.
struct Star {
  long long objID;
  double ra, dec;
  float mag[4];
  float err[4];
};

// A main-sequence-like star: g' from 14 to 22, colours with scatter, errors
// growing towards faint magnitudes; now and then a missing or bad value.
Star makeStar(std::mt19937_64& random, long long n) {
  // Each value is drawn in a statement of its own, which fixes the order of the draws: ra, dec, g,
  // gr, then the two scatters. Adding or moving a draw changes every later star.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> scatter(0.0, 0.08);
  Star s{};
  s.objID = 1237645876861272064LL + n;
  s.ra = 360.0 * unit(random);
  s.dec = -10.0 + 80.0 * unit(random);
  const double g = 14.0 + 8.0 * unit(random);
  const double gr = 0.2 + 1.2 * unit(random);
  const double ug = 0.8 + 1.4 * gr + scatter(random);
  const double ri = 0.1 + 0.5 * gr + scatter(random);
  // Without scatter, g = 16 and gr = 0.5 give ug = 1.5 and ri = 0.35, hence 17.5, 16, 15.5 and
  // 15.15.
  const double mags[4] = {g + ug, g, g - gr, g - gr - ri};
  for (int b = 0; b < 4; ++b) {
    s.mag[b] = static_cast<float>(std::round(mags[b] * 1000.0) / 1000.0);
    // At magnitude 16 the error is 0.01 + 0.002 = 0.012; it would reach 1 near magnitude 22.2,
    // where the cap below takes over.
    s.err[b] =
        static_cast<float>(std::round((0.01 + 0.002 * std::exp(mags[b] - 16.0)) * 1000.0) / 1000.0);
    if (s.err[b] >= 1.0f) s.err[b] = 0.999f;
  }
  // The bad values are set after all draws, so they do not shift the random sequence. Row 0 meets
  // both conditions and gets both.
  if (n % 997 == 0) s.mag[0] = -9999.0f;  // SDSS's "no measurement"
  if (n % 1009 == 0) s.err[3] = -9999.0f;
  return s;
}

int writeCsv(long long rows) {
  // The seed is the same as in writeFits, so both formats carry the same stars.
  std::mt19937_64 random(20020301);
  std::puts(
      "objID,ra,dec,psfMag_u,psfMag_g,psfMag_r,psfMag_i,psfMagErr_u,psfMagErr_g,psfMagErr_r,"
      "psfMagErr_i");
  std::string line;
  char number[64];
  for (long long n = 0; n < rows; ++n) {
    const Star s = makeStar(random, n);
    line.clear();
    line += std::to_string(s.objID);
    std::snprintf(number, sizeof number, ",%.6f,%.6f", s.ra, s.dec);
    line += number;
    for (float m : s.mag) {
      std::snprintf(number, sizeof number, ",%.3f", static_cast<double>(m));
      line += number;
    }
    for (float e : s.err) {
      std::snprintf(number, sizeof number, ",%.3f", static_cast<double>(e));
      line += number;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

int writeFits(long long rows, const char* path) {
  std::mt19937_64 random(20020301);
  fitsfile* f = nullptr;
  // CFITSIO calls do nothing once status holds an error, so the first failure survives to the
  // single check at the end.
  int status = 0;
  const char* names[] = {"objID",       "ra",          "dec",        "psfMag_u",
                         "psfMag_g",    "psfMag_r",    "psfMag_i",   "psfMagErr_u",
                         "psfMagErr_g", "psfMagErr_r", "psfMagErr_i"};
  const char* forms[] = {"K", "D", "D", "E", "E", "E", "E", "E", "E", "E", "E"};
  // CFITSIO refuses to create a file that already exists, so an earlier one has to go first.
  std::remove(path);
  fits_create_diskfile(&f, path, &status);
  fits_create_tbl(f, BINARY_TBL, rows, 11, const_cast<char**>(names), const_cast<char**>(forms),
                  nullptr, "PHOTOOBJ", &status);
  // Rows go out in blocks to bound the memory: 250000 rows make blocks of 100000, 100000 and
  // 50000.
  const long long chunk = 100000;
  std::vector<long long> id(chunk);
  std::vector<double> ra(chunk), dec(chunk);
  std::vector<std::vector<float>> columns(8, std::vector<float>(chunk));
  for (long long first = 0; first < rows; first += chunk) {
    const long long count = std::min(chunk, rows - first);
    for (long long k = 0; k < count; ++k) {
      const Star s = makeStar(random, first + k);
      id[k] = s.objID;
      ra[k] = s.ra;
      dec[k] = s.dec;
      for (int b = 0; b < 4; ++b) {
        columns[b][k] = s.mag[b];
        columns[4 + b][k] = s.err[b];
      }
    }
    // CFITSIO counts rows and columns from 1, hence first + 1 here and columns 4 to 11 for the
    // eight float vectors below.
    fits_write_col(f, TLONGLONG, 1, first + 1, 1, count, id.data(), &status);
    fits_write_col(f, TDOUBLE, 2, first + 1, 1, count, ra.data(), &status);
    fits_write_col(f, TDOUBLE, 3, first + 1, 1, count, dec.data(), &status);
    for (int c = 0; c < 8; ++c) {
      fits_write_col(f, TFLOAT, 4 + c, first + 1, 1, count, columns[c].data(), &status);
    }
  }
  fits_close_file(f, &status);
  if (status != 0) fits_report_error(stderr, status);
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--fits") == 0)) {
    std::fprintf(stderr, "usage: make_catalogue ROWS [--fits FILE]\n");
    return 2;
  }
  const long long rows = std::atoll(argv[1]);
  return argc == 4 ? writeFits(rows, argv[3]) : writeCsv(rows);
}
