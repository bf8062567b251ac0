// The catalogue tool's command line.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/column_detection.h"

namespace quelmar::batch {

enum class TableFormat { Csv, Tsv, Ecsv, VoTable, Fits };

// The name of a format as --format takes it ("csv", "tsv", "ecsv",
// "votable", "fits"), and whether it is delimited text (CSV, TSV, ECSV).
const char* formatName(TableFormat format);
bool isTextFormat(TableFormat format);

// The input format --format names; throws CatalogueError ("--format NAME:
// not one of ...") for any other name.
TableFormat inputFormatNamed(const std::string& name);
// The output format --output-format names, "votable-binary2" being VOTable
// with its first table as BINARY2; throws CatalogueError ("--output-format
// NAME: not one of ...") for any other name.
struct OutputFormat {
  TableFormat format;
  bool binary2 = false;
};
OutputFormat outputFormatNamed(const std::string& name);

struct BatchOptions {
  std::string input = "-";                  // "-" for standard input
  std::string output;                       // empty for standard output
  std::optional<TableFormat> format;        // --format: the input's format
  std::optional<TableFormat> outputFormat;  // --output-format
  // --output-format votable-binary2: the VOTable's first table written as
  // BINARY2 whatever the input's serialization (TOPCAT loads it fastest).
  bool binary2 = false;
  catalogue::ColumnOverrides overrides;
  unsigned threads = 0;  // 0: every core
  // --delimiter: the field delimiter of CSV or TSV input (and of the output
  // when it is the same format), for text separated by ';', '|' or tabs.
  std::optional<char> delimiter;
  // --plot FILE.png or FILE.svg: the picture of the completed stars (V
  // against B-V, U-B against B-V) beside the table; --hess FILE.fits: its
  // counts as FITS images. Empty: none.
  std::string plot;
  std::string hess;
  bool progress = true;  // --no-progress turns the bar off
  bool help = false;
  bool version = false;
  // For a run inside another program (the Python package): leave its
  // signal handlers alone, and write the output under this temporary path
  // (beside the output, so that a retried run overwrites what a killed one
  // left) instead of a fresh hidden name.
  bool watchSignals = true;
  std::string temporaryPath;
  // How messages name the choice of a column (quelmar-batch's --u, or the
  // Python keywords u=).
  catalogue::OptionStyle optionStyle = catalogue::OptionStyle::CommandLine;
  // Set from another thread, it stops the run between chunks with nothing
  // written (the Python engine's interrupt); null for the command line.
  const std::atomic<bool>* stop = nullptr;
  // Where another program watches the run (the Python engine's progress):
  // done counts up to total, in unit (the input's bytes, or a FITS table's
  // rows); total stays 0 while unknown. Null for the command line.
  struct Progress {
    std::atomic<long long> done{0};
    std::atomic<long long> total{0};
    std::atomic<const char*> unit{"bytes"};
  };
  Progress* watched = nullptr;
  // For a program that cannot start threads (the page's one-thread
  // engine): every format is read, transformed and written on the calling
  // thread, whatever threads says. The output is the same byte for byte.
  bool onCallingThread = false;
};

// Parses the arguments after the program name. Throws CatalogueError for an
// unknown option, a missing value or a bad number.
BatchOptions parseOptions(const std::vector<std::string>& arguments);

// The format a file name's extension implies (.csv, .tsv/.tab, .ecsv,
// .vot/.votable/.xml, .fits/.fit/.fts, each also with .gz after it), if any;
// the same for input and output.
std::optional<TableFormat> formatOfName(const std::string& path);
// The delimiter --delimiter names: "," ";" "|", "tab" or a tab. Throws
// CatalogueError for anything else.
char delimiterNamed(const std::string& name);
// Whether a file name ends in .gz (any case): gzip-compressed.
bool isGzipName(const std::string& path);

// The text of --help.
const char* helpText();

}  // namespace quelmar::batch
