/*
 * Turns the argument list into a BatchOptions in one left-to-right pass, and translates between
 * format names, file extensions and TableFormat values. Each argument is checked as it is met and
 * the first bad one throws, so main reports it before a run opens anything. Rules that need both
 * formats, such as which delimiter or output fits which input, wait for runFormats and
 * textDialects, since a later argument can still change either. Nothing is shared between calls:
 * the results depend on the arguments alone.
 */
#include "batch/batch_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "batch/picture/picture_files.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// Compares backwards from the last character, ignoring case in text only, so suffix must be given
// in lower case: "A.CSV" ends with ".csv", but a suffix ".CSV" would match nothing. The size test
// comes first because std::equal would otherwise run past the front of a shorter text.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char lower, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == lower;
         });
}

// The formats that can be chosen by name. A new enumerator has to be added here and in formatName,
// or formatNamed refuses its name.
constexpr TableFormat kFormats[] = {TableFormat::Csv, TableFormat::Tsv, TableFormat::Ecsv,
                                    TableFormat::VoTable, TableFormat::Fits};

// Finds a format by comparing with formatName's own spellings, so the names accepted and the names
// shown in messages agree. The match is exact, and "CSV" is refused. The flag output changes only
// the error text: votable-binary2 is listed there although parseOptions handles it before calling.
TableFormat formatNamed(const std::string& name, bool output = false) {
  for (const TableFormat format : kFormats) {
    if (name == formatName(format)) return format;
  }
  throw catalogue::CatalogueError(
      (output ? "--output-format " : "--format ") + name +
      (output ? ": not one of csv, tsv, ecsv, votable, votable-binary2, fits"
              : ": not one of csv, tsv, ecsv, votable, fits"));
}

}  // namespace

const char* formatName(TableFormat format) {
  switch (format) {
    case TableFormat::Csv:
      return "csv";
    case TableFormat::Tsv:
      return "tsv";
    case TableFormat::Ecsv:
      return "ecsv";
    case TableFormat::VoTable:
      return "votable";
    case TableFormat::Fits:
      return "fits";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new format is left out.
  return "csv";
}

// refuseCrossing compares this answer for input and output, and refuses the pair when they differ.
bool isTextFormat(TableFormat format) {
  return format == TableFormat::Csv || format == TableFormat::Tsv || format == TableFormat::Ecsv;
}

// Judges the name alone. It decides whether a stream output is compressed, while a text input is
// recognised by its content.
bool isGzipName(const std::string& path) {
  return endsWith(path, ".gz");
}

// Takes off one .gz before looking at the extension: "A.CSV.GZ" has 8 characters, the first 5 are
// kept, and "A.CSV" gives Csv. A second .gz stays, so "a.csv.gz.gz" gives no format. With none,
// runFormats takes CSV for an input and the input's format for an output.
std::optional<TableFormat> formatOfName(const std::string& path) {
  const std::string name = isGzipName(path) ? path.substr(0, path.size() - 3) : path;
  if (endsWith(name, ".ecsv")) return TableFormat::Ecsv;
  for (const char* ending : {".vot", ".votable", ".xml"}) {
    if (endsWith(name, ending)) return TableFormat::VoTable;
  }
  if (endsWith(name, ".csv")) return TableFormat::Csv;
  if (endsWith(name, ".tsv") || endsWith(name, ".tab")) return TableFormat::Tsv;
  for (const char* ending : {".fits", ".fit", ".fts", ".fz"}) {  // .fz: fpack's
    if (endsWith(name, ending)) return TableFormat::Fits;
  }
  return std::nullopt;
}

BatchOptions parseOptions(const std::vector<std::string>& arguments) {
  BatchOptions options;
  // Kept apart from options.input, whose default "-" looks the same as a "-" the user typed.
  bool inputGiven = false;
  bool optionsEnded = false;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;  // what follows is a file name, even "-o" or "--u"
      continue;
    }
    // After "--" every argument is an input name, though a lone "-" still means standard input to
    // the run.
    if (optionsEnded) {
      if (inputGiven)
        throw catalogue::CatalogueError("more than one input: " + options.input + " and " +
                                        argument);
      options.input = argument;
      inputGiven = true;
      continue;
    }
    // Moves k onto the value, so the loop's own ++k then skips it: with -o out.csv in.csv, k goes
    // from 0 to 1 here and the next turn reads in.csv. Call it once per option, as a second call
    // would consume another argument. The value is taken even if it starts with a dash. The
    // reference argument still names the option, which the messages rely on.
    const auto value = [&]() -> const std::string& {
      if (k + 1 >= arguments.size()) throw catalogue::CatalogueError(argument + " needs a value");
      return arguments[++k];
    };
    // Parsing goes on after this, so a bad option later in the line still throws and no help is
    // printed.
    if (argument == "-h" || argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "-o" || argument == "--output") {
      options.output = value();
      // An empty output means standard output further on, so an empty name is refused here, before
      // "-" is turned into that same empty string.
      if (options.output.empty())
        throw catalogue::CatalogueError(argument + " needs a file name, not an empty one");
      if (options.output == "-") options.output.clear();  // "-": standard output, as for the input
    } else if (argument == "--format") {
      options.format = formatNamed(value());
    } else if (argument == "--output-format") {
      const std::string& name = value();
      // Assigned on each --output-format, so a later "fits" also clears the flag an earlier
      // "votable-binary2" set.
      options.binary2 = name == "votable-binary2";
      options.outputFormat = options.binary2 ? TableFormat::VoTable : formatNamed(name, true);
    } else if (argument == "--delimiter") {
      options.delimiter = delimiterNamed(value());
    } else if (argument == "--threads") {
      const std::string& text = value();
      unsigned threads = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
      // The whole text must be digits: "4x" stops before the end, "+4" and "-1" do not parse, and
      // a number too large for unsigned sets error. Zero is refused because threads == 0 already
      // stands for every core.
      if (error != std::errc{} || end != text.data() + text.size() || threads == 0 ||
          threads > 1024) {
        throw catalogue::CatalogueError("--threads " + text +
                                        ": not a number of threads from 1 to 1024");
      }
      options.threads = threads;
    } else if (argument == "--plot") {
      options.plot = value();
      // The kind returned is dropped; drawPictures asks for it again once there are counts to
      // draw.
      pictureKindOf(options.plot);
    } else if (argument == "--hess") {
      options.hess = value();
      checkFitsImageName(options.hess);
    } else if (argument == "--no-progress") {
      // Column options are looked up before the unknown-option test below, which would otherwise
      // refuse them. A result of kRoleCount or more means no column option, and the bound also
      // keeps the index into overrides in range.
      options.progress = false;
    } else if (const std::size_t role = catalogue::roleOfOption(argument);
               role < catalogue::kRoleCount) {
      // The last value wins when a column is named twice, as with the other options that take one.
      options.overrides[role] = value();
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw catalogue::CatalogueError("unknown option " + argument + " (see --help)");
    } else if (!inputGiven) {
      options.input = argument;
      inputGiven = true;
    } else {
      throw catalogue::CatalogueError("more than one input: " + options.input + " and " + argument);
    }
  }
  return options;
}

// Whole strings are compared, so ";;" or "TAB" is refused and name[0] is the entire delimiter.
char delimiterNamed(const std::string& name) {
  if (name == "," || name == ";" || name == "|") return name[0];
  if (name == "tab" || name == "\t") return '\t';
  throw catalogue::CatalogueError("--delimiter " + name + ": not a delimiter (one of , ; | tab)");
}

// A raw string, printed as it stands: main passes it to fputs, so its percent signs are plain
// text. A closing parenthesis directly followed by a double quote would end the literal early.
const char* helpText() {
  return R"(Usage: quelmar-batch [OPTIONS] [INPUT]

Transforms every star of a catalogue from SDSS u'g'r'i' to Johnson-Cousins
UBVRcIc (Zuzov et al. 2002, AJ 123, 2121), exactly as the Quelmar window
does: the same number syntax, bounds, rounding and messages. Reads INPUT
(standard input when absent or "-") and writes standard output or -o FILE.

Formats, by extension or --format (each also .gz, gzip-compressed):
  CSV (.csv)   RFC 4180 quoting; LF, CR LF or CR line ends; "#" lines before
               the header (SkyServer's "#Table1") are kept
  TSV (.tsv, .tab)  no quoting; VizieR's "#" lines, units and dashes lines
               are kept and extended
  ECSV (.ecsv) astropy's format: the YAML header gains the new columns
               (float32, unit mag); written from ECSV input only
  VOTable (.vot, .votable, .xml)  the first TABLE, TABLEDATA or BINARY2;
               new FIELDs float, unit mag, with UCDs; written from VOTable
               or FITS input
  FITS (.fits, .fit, .fts, .fz)  the first binary table; SDSS vector columns
               (PSFMAG[0] is u'); a FITS input is a file, a FITS output -o
               FILE; written from FITS or VOTable input (one table)
Standard input is read as CSV (or gzip CSV) unless --format says otherwise.
A truncated input (an interrupted download) is an error.

Columns are found by name: u g r i, u' g' r' i', umag, u'mag, u_mag, mag_u,
psfMag_u, modelMag_u, cModelMag_u, petroMag_u, fiberMag_u, dered_u ...;
uncertainties (optional) du, du', err_u, u_err, e_u, e_umag, e_u'mag,
u_mag_err, umagerr, sigu, sigma_u, psfMagErr_u ... The band letter must be
as written (U B V R I are Johnson-Cousins: Imag is not imag); SDSS's long
names match in any case.
Name a column yourself with:
  --u NAME --g NAME --r NAME --i NAME --du NAME --dg NAME --dr NAME --di NAME

Output: every input column unchanged, then
  U B V Rc Ic U-B B-V V-Rc Rc-Ic             magnitudes and colours
  dU dB dV dRc dIc dU-B dB-V dV-Rc dRc-Ic    their uncertainties
  status                                     "Completed", "Error with g'" ...
In text, results are "%.3f" texts; an absent uncertainty and every result of
a rejected row are empty cells. In FITS they are single-precision columns,
NaN where absent or rejected. A row with the wrong number of fields is kept
(padded when short), its status "Wrong number of fields". A new column whose
name the input has already gets the suffix _2 (or _3, ...).

Options:
  -o, --output FILE       write FILE (whole or not at all) instead of standard output
                          ("-": standard output)
      --format F          input format: csv, tsv, ecsv, votable or fits
      --output-format F   output format: csv, tsv or ecsv (from text), votable,
                          votable-binary2 (the first table as BINARY2) or fits
                          (from VOTable or FITS); default: as -o's name says,
                          else as the input
      --delimiter D       the fields' delimiter of CSV or TSV input: , ; | or tab
                          (the output's too when it is of the input's format)
      --threads N         threads that transform rows (default: every core)
      --plot FILE         also draw the completed stars, V against B-V and U-B
                          against B-V, as a density picture: FILE.png or FILE.svg
      --hess FILE         also write those panels' counts as FITS images (FILE.fits)
      --no-progress       no progress bar (shown on a terminal for long runs)
  --                      the end of the options
  -h, --help              this text
      --version           the version

A run that finishes exits 0, even when some rows were rejected, and prints a
summary on standard error. Bad options exit 2; unreadable, truncated or
malformed input exits 1, naming the line, and leaves no partial output file
(nor does SIGINT, SIGTERM or SIGHUP, which exit 128 + the signal).

Examples:
  quelmar-batch stars.csv -o stars-ubvri.csv
  quelmar-batch --u psfMag_u --g psfMag_g --r psfMag_r --i psfMag_i cas.csv > out.csv
  quelmar-batch survey.fits.gz -o survey-ubvri.fits
  quelmar-batch stars.csv -o stars-ubvri.csv --plot stars.png --hess stars-hess.fits
  quelmar-batch topcat.vot -o topcat-ubvri.fits
  zcat big.csv.gz | quelmar-batch --threads 4 | gzip > big-ubvri.csv.gz
)";
}

}  // namespace quelmar::batch
