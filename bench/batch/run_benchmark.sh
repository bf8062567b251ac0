#!/usr/bin/env bash
# The catalogue benchmark: generates a deterministic SDSS-like catalogue and
# times, in one run, quelmar-batch at 1, 2, 4, 8 and all threads (as many as
# the machine has) beside the obvious peer pipelines on the same files:
# pandas for CSV -> CSV, STILTS tpipe (the magnitudes and colours, as a TOPCAT
# user would add them), DuckDB (npm's @duckdb/node-api) on one thread and on
# all, Miller and a gawk program, astropy.table for FITS -> FITS; and the I/O
# floor (reading the input and copying an output of the same size), also on
# two cores beside quelmar-batch on two. Checks that their numbers agree
# (and reports where a peer computing in double differs), prints a table and
# the goals, draws the scaling (build/bench/batch-scaling.png), shows where
# one thread's time goes stage by stage (perf), and the peak memory of
# quelmar-batch on 10^7 CSV rows.
#
# Usage: bench/batch/run_benchmark.sh [ROWS] [BIG_ROWS]   (default 2000000 10000000)
# With QUELMAR_BASELINE_BATCH=PATH an earlier build is timed beside this one
# (and must write the same bytes).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
rows=${1:-2000000}
big=${2:-10000000}

ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev python3-pandas python3-astropy time \
  stilts python3-matplotlib miller gawk util-linux
# Node and npm: Debian's, unless a node that brings its own npm is there.
command -v node >/dev/null || ensure_packages nodejs
command -v npm >/dev/null || ensure_packages npm
# DuckDB from the npm registry (its package carries the native library).
duckdb_modules=$root/build/bench/duckdb/node_modules
if [ ! -d "$duckdb_modules/@duckdb/node-api" ]; then
  mkdir -p "$root/build/bench/duckdb"
  (cd "$root/build/bench/duckdb" && npm install --no-audit --no-fund @duckdb/node-api >/dev/null)
fi
configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
batch=$root/build/release/batch/quelmar-batch
make=$root/build/release/tests/tools/make_catalogue
peers=$root/bench/batch/peer_pipelines.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

"$make" "$rows" > "$work/cat.csv"
"$make" "$rows" --fits "$work/cat.fits"

# measure NAME COMMAND...: prints seconds and peak RSS (MB) into $work/NAME.
# Each run starts with the page cache's dirty pages written out, so that no
# run pays for the writeback of the runs before it.
measure() {
  local name=$1
  shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err" ||
    { cat "$work/$name.err"; exit 1; }
}
# best NAME OUTPUT COMMAND...: the fastest of five runs (a run of a
# fraction of a second is at the mercy of the disk's writeback), with the
# largest RSS. OUTPUT, the file the command writes, is removed before each
# run, so that no run pays for replacing the one before.
best() {
  local name=$1 output=$2
  shift 2
  for run in 1 2 3 4 5; do
    [ "$output" = - ] || rm -f "$output"
    measure "$name.$run" "$@"
  done
  sort -n "$work/$name".[1-5].time | head -1 | cut -d' ' -f1 > "$work/$name.seconds"
  sort -n -k2 "$work/$name".[1-5].time | tail -1 | cut -d' ' -f2 > "$work/$name.rss"
  echo "$(cat "$work/$name.seconds") $(cat "$work/$name.rss")" > "$work/$name.time"
}
seconds() { cut -d' ' -f1 "$work/$1.time"; }
megabytes() { awk '{printf "%.1f", $2 / 1024}' "$work/$1.time"; }
rate() { awk -v r="$rows" -v s="$(seconds "$1")" 'BEGIN {printf "%.0f", r / s}'; }
ratio() { awk -v a="$(seconds "$1")" -v b="$(seconds "$2")" 'BEGIN {printf "%.1f", a / b}'; }

sweep=$(for t in 1 2 4 8 "$cores"; do [ "$t" -le "$cores" ] && echo "$t"; done | sort -nu)
# Outputs are compared with the one-thread files at once and removed, so
# that the folder holds little more than the inputs.
same_as_one() { # FILE REFERENCE WHAT
  cmp -s "$1" "$2" || { echo "quelmar-batch: $3 differs from one thread"; exit 1; }
  [ "$1" = "$2" ] || rm -f "$1"
}
for t in $sweep; do
  best "batch_csv_$t" "$work/q$t.csv" \
    "$batch" --no-progress --threads "$t" "$work/cat.csv" -o "$work/q$t.csv"
  same_as_one "$work/q$t.csv" "$work/q1.csv" "CSV on $t threads"
  best "batch_fits_$t" "$work/q$t.fits" \
    "$batch" --no-progress --threads "$t" "$work/cat.fits" -o "$work/q$t.fits"
  same_as_one "$work/q$t.fits" "$work/q1.fits" "FITS on $t threads"
done
# The default is every core: the same bytes again.
measure batch_csv_n "$batch" --no-progress "$work/cat.csv" -o "$work/qn.csv"
same_as_one "$work/qn.csv" "$work/q1.csv" "CSV on the default threads"
best floor_read - cat "$work/cat.csv"
best floor_write "$work/copy.csv" cp "$work/q1.csv" "$work/copy.csv"
# Two cores, the floor measured the same way.
best batch_csv_two "$work/q2c.csv" \
  taskset -c 0,1 "$batch" --no-progress --threads 2 "$work/cat.csv" -o "$work/q2c.csv"
same_as_one "$work/q2c.csv" "$work/q1.csv" "CSV on two cores"
best floor_two_read - taskset -c 0,1 cat "$work/cat.csv"
best floor_two_write "$work/copy.csv" taskset -c 0,1 cp "$work/q1.csv" "$work/copy.csv"
best floor_fits_read - cat "$work/cat.fits"
best floor_fits_write "$work/copy.fits" cp "$work/q1.fits" "$work/copy.fits"
rm -f "$work/copy.csv" "$work/copy.fits"
sum() { awk -v a="$(seconds "$1")" -v b="$(seconds "$2")" 'BEGIN {printf "%.2f", a + b}'; }
floor=$(sum floor_read floor_write)
fits_floor=$(sum floor_fits_read floor_fits_write)
two_floor=$(sum floor_two_read floor_two_write)
measure pandas_csv /usr/bin/python3 "$peers" pandas-csv "$work/cat.csv" "$work/p.csv"
/usr/bin/python3 "$peers" stilts-commands "$work/stilts.cmd" -
measure stilts_csv stilts tpipe ifmt=csv in="$work/cat.csv" cmd=@"$work/stilts.cmd" ofmt=csv \
  out="$work/s.csv"
measure astropy_fits /usr/bin/python3 "$peers" astropy-fits "$work/cat.fits" "$work/a.fits"
/usr/bin/python3 "$peers" duckdb-sql "$work/duck.sql" "$work/cat.csv" "$work/d.csv"
for t in 1 "$cores"; do
  rm -f "$work/d.csv"
  measure "duckdb_$t" env NODE_PATH="$duckdb_modules" node "$root/bench/batch/duckdb_run.cjs" \
    "$work/duck.sql" "$t"
done
/usr/bin/python3 "$peers" miller-script "$work/peer.mlr" -
measure miller_csv sh -c 'mlr --icsv --ocsv put -f "$1" "$2" > "$3"' - "$work/peer.mlr" \
  "$work/cat.csv" "$work/m.csv"
/usr/bin/python3 "$peers" awk-script "$work/peer.awk" -
measure awk_csv sh -c 'LC_ALL=C gawk -f "$1" "$2" > "$3"' - "$work/peer.awk" "$work/cat.csv" \
  "$work/w.csv"
# An earlier build of quelmar-batch, side by side (QUELMAR_BASELINE_BATCH=path).
baseline=${QUELMAR_BASELINE_BATCH:-}
if [ -n "$baseline" ]; then
  for run in csv_1 csv_n fits_1 fits_n; do
    format=${run%_*} threads=${run#*_}
    [ "$threads" = n ] && threads=$cores
    best "base_$run" "$work/b.$format" \
      "$baseline" --no-progress --threads "$threads" "$work/cat.$format" -o "$work/b.$format"
    cmp -s "$work/b.$format" "$work/q1.$format" ||
      { echo "the baseline's $format on $threads threads differs"; exit 1; }
    rm -f "$work/b.$format"
  done
fi

echo "== agreement"
/usr/bin/python3 "$peers" compare-csv "$work/q1.csv" "$work/p.csv"
/usr/bin/python3 "$peers" compare-stilts "$work/q1.csv" "$work/s.csv"
/usr/bin/python3 "$peers" compare-fits "$work/q1.fits" "$work/a.fits"
/usr/bin/python3 "$peers" compare-texts "$work/q1.csv" "$work/d.csv" "DuckDB (float32)"
cmp -s "$work/q1.csv" "$work/d.csv" && echo "DuckDB's file is byte-identical to quelmar-batch's"
/usr/bin/python3 "$peers" compare-texts "$work/q1.csv" "$work/m.csv" "Miller (double)"
/usr/bin/python3 "$peers" compare-texts "$work/q1.csv" "$work/w.csv" "gawk (double)"
rm -f "$work/d.csv" "$work/m.csv" "$work/w.csv"
echo "quelmar-batch: identical CSV and FITS files at $(echo $sweep | tr ' ' ',') threads"
[ -n "$baseline" ] && echo "the baseline build writes the same bytes"

echo "== speed, $rows rows, $cores cores"
line() { printf '%-38s %8s s %12s rows/s\n' "$1" "$(seconds "$2")" "$(rate "$2")"; }
: > "$work/times.tsv"
for t in $sweep; do
  line "quelmar-batch CSV, $t thread(s)" "batch_csv_$t"
  printf 'csv threads %s\t%s\n' "$t" "$(seconds "batch_csv_$t")" >> "$work/times.tsv"
done
line "pandas CSV" pandas_csv
line "DuckDB CSV, 1 thread" duckdb_1
line "DuckDB CSV, $cores threads" "duckdb_$cores"
line "Miller CSV" miller_csv
line "gawk CSV" awk_csv
line "quelmar-batch CSV, 2 threads on 2 cores" batch_csv_two
printf '%-38s %8s s\n' "CSV I/O floor on 2 cores" "$two_floor"
line "STILTS tpipe CSV (magnitudes only)" stilts_csv
printf '%-38s %8s s\n' "CSV I/O floor (cat input, cp output)" "$floor"
for t in $sweep; do
  line "quelmar-batch FITS, $t thread(s)" "batch_fits_$t"
  printf 'fits threads %s\t%s\n' "$t" "$(seconds "batch_fits_$t")" >> "$work/times.tsv"
done
line "astropy.table FITS" astropy_fits
printf '%-38s %8s s\n' "FITS I/O floor (cat input, cp output)" "$fits_floor"
printf 'csv pandas\t%s\ncsv STILTS (magnitudes only)\t%s\ncsv I/O floor\t%s\n' \
  "$(seconds pandas_csv)" "$(seconds stilts_csv)" "$floor" >> "$work/times.tsv"
printf 'csv DuckDB, 1 thread\t%s\ncsv DuckDB, %s threads\t%s\ncsv Miller\t%s\ncsv gawk\t%s\n' \
  "$(seconds duckdb_1)" "$cores" "$(seconds "duckdb_$cores")" "$(seconds miller_csv)" \
  "$(seconds awk_csv)" >> "$work/times.tsv"
printf 'fits astropy.table\t%s\nfits I/O floor\t%s\n' "$(seconds astropy_fits)" "$fits_floor" \
  >> "$work/times.tsv"
if [ -n "$baseline" ]; then
  line "baseline CSV, 1 thread" base_csv_1
  line "baseline CSV, $cores threads" base_csv_n
  line "baseline FITS, 1 thread" base_fits_1
  line "baseline FITS, $cores threads" base_fits_n
fi
eight=$(echo "$sweep" | awk '$1 <= 8' | tail -1)
over() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "CSV:  1 thread is $(ratio pandas_csv batch_csv_1)x pandas; $eight threads are" \
  "$(ratio batch_csv_1 "batch_csv_$eight")x one thread" \
  "($(awk -v a="$(seconds batch_csv_1)" -v b="$(seconds "batch_csv_$eight")" -v t="$eight" \
    'BEGIN {printf "%.0f", 100 * a / b / t}')% efficiency); all $cores cores" \
  "$(over "$(seconds "batch_csv_$cores")" "$floor")x the I/O floor"
echo "FITS: 1 thread $(over "$(seconds batch_fits_1)" "$fits_floor")x the I/O floor;" \
  "$eight threads are $(ratio batch_fits_1 "batch_fits_$eight")x one thread and" \
  "$(over "$(seconds "batch_fits_$eight")" "$fits_floor")x the I/O floor;" \
  "all cores $(ratio astropy_fits "batch_fits_$cores")x faster than astropy.table"
if [ -n "$baseline" ]; then
  echo "against the baseline: CSV $(ratio base_csv_1 batch_csv_1)x on 1 thread," \
    "$(ratio base_csv_n "batch_csv_$cores")x on $cores; FITS $(ratio base_fits_1 batch_fits_1)x on 1," \
    "$(ratio base_fits_n "batch_fits_$cores")x on $cores"
fi
echo "== goals"
# goal NAME SHOWN GOAL THRESHOLD [VALUE]: VALUE (SHOWN when not given) is
# compared, so that a value rounded for showing does not meet a goal it misses.
goal() { printf '%-52s %10s   goal %-10s %s\n' "$1" "$2" "$3" "$(awk -v v="${5:-$2}" -v g="$4" \
  'BEGIN {print (v + 0 >= g + 0) ? "met" : "not met"}')"; }
if [ -n "$baseline" ]; then
  goal "CSV 1 thread against the baseline" "$(ratio base_csv_1 batch_csv_1)x" "2x" 2
fi
goal "2 cores: I/O floor / quelmar-batch (1/x of 1.5x)" \
  "$(awk -v f="$two_floor" -v s="$(seconds batch_csv_two)" 'BEGIN {printf "%.2f", f / s}')" \
  ">= 0.67" 0.66666 \
  "$(awk -v f="$two_floor" -v s="$(seconds batch_csv_two)" 'BEGIN {printf "%.6f", f / s}')"
goal "DuckDB 1 thread / quelmar-batch 1 thread" "$(ratio duckdb_1 batch_csv_1)x" "25x" 25
goal "DuckDB $cores threads / quelmar-batch $cores" "$(ratio "duckdb_$cores" "batch_csv_$cores")x" \
  "10x" 10
mkdir -p "$root/build/bench"
/usr/bin/python3 "$peers" plot "$work/times.tsv" "$root/build/bench/batch-scaling.png" \
  "$rows rows, $cores cores"
echo "scaling plot: $root/build/bench/batch-scaling.png"

echo "== where one thread's time goes (perf)"
ensure_packages linux-perf
/usr/bin/python3 "$root/bench/batch/stage_profile.py" "$batch" "$work/cat.csv" "$rows" "$work"
if [ -n "$baseline" ]; then
  echo "the baseline build:"
  /usr/bin/python3 "$root/bench/batch/stage_profile.py" "$baseline" "$work/cat.csv" "$rows" "$work"
fi

echo "== memory"
rm -f "$work"/*.csv "$work"/*.fits
"$make" "$big" > "$work/big.csv"
measure batch_big "$batch" --no-progress "$work/big.csv" -o "$work/qbig.csv"
measure batch_big_2 "$batch" --no-progress --threads 2 "$work/big.csv" -o "$work/qbig.csv"
rm -f "$work"/*.csv
"$make" "$big" --fits "$work/big.fits"
measure batch_big_fits "$batch" --no-progress "$work/big.fits" -o "$work/qbig.fits"
echo "peak RSS, CSV: $rows rows $(megabytes batch_csv_n) MB; $big rows $(megabytes batch_big) MB" \
  "($cores threads), $(megabytes batch_big_2) MB (2 threads); FITS: $big rows" \
  "$(megabytes batch_big_fits) MB (goal: under 64 MB)"
