#!/usr/bin/env bash
# The catalogue benchmark: generates a deterministic SDSS-like catalogue and
# times, in one run, quelmar-batch at 1, 2, 4, 8 and all threads (as many as
# the machine has) beside the obvious peer pipelines on the same files:
# pandas for CSV -> CSV, STILTS tpipe (the magnitudes and colours, as a TOPCAT
# user would add them), astropy.table for FITS -> FITS; and the I/O floor
# (reading the input and copying an output of the same size). Checks that
# their numbers agree, prints a table, draws the scaling (build/bench/
# batch-scaling.png), and the peak memory of quelmar-batch on 10^7 CSV rows.
#
# Usage: bench/batch/run_benchmark.sh [ROWS] [BIG_ROWS]   (default 1000000 10000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
rows=${1:-1000000}
big=${2:-10000000}

ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev python3-pandas python3-astropy time \
  stilts python3-matplotlib
configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
batch=$root/build/release/batch/quelmar-batch
make=$root/build/release/bench/make_catalogue
peers=$root/bench/batch/peer_pipelines.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

"$make" "$rows" > "$work/cat.csv"
"$make" "$rows" --fits "$work/cat.fits"

# measure NAME COMMAND...: prints seconds and peak RSS (MB) into $work/NAME.
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err" ||
    { cat "$work/$name.err"; exit 1; }
}
seconds() { cut -d' ' -f1 "$work/$1.time"; }
megabytes() { awk '{printf "%.1f", $2 / 1024}' "$work/$1.time"; }
rate() { awk -v r="$rows" -v s="$(seconds "$1")" 'BEGIN {printf "%.0f", r / s}'; }
ratio() { awk -v a="$(seconds "$1")" -v b="$(seconds "$2")" 'BEGIN {printf "%.1f", a / b}'; }

sweep=$(for t in 1 2 4 8 "$cores"; do [ "$t" -le "$cores" ] && echo "$t"; done | sort -nu)
for t in $sweep; do
  measure "batch_csv_$t" "$batch" --no-progress --threads "$t" "$work/cat.csv" -o "$work/q$t.csv"
done
measure batch_csv_n "$batch" --no-progress "$work/cat.csv" -o "$work/qn.csv"
measure floor_read cat "$work/cat.csv"
measure floor_write cp "$work/qn.csv" "$work/copy.csv"
floor=$(awk -v a="$(seconds floor_read)" -v b="$(seconds floor_write)" 'BEGIN {printf "%.2f", a + b}')
measure pandas_csv /usr/bin/python3 "$peers" pandas-csv "$work/cat.csv" "$work/p.csv"
/usr/bin/python3 "$peers" stilts-commands "$work/stilts.cmd" -
measure stilts_csv stilts tpipe ifmt=csv in="$work/cat.csv" cmd=@"$work/stilts.cmd" ofmt=csv \
  out="$work/s.csv"
measure batch_fits_1 "$batch" --no-progress --threads 1 "$work/cat.fits" -o "$work/q1.fits"
measure batch_fits "$batch" --no-progress "$work/cat.fits" -o "$work/q.fits"
measure astropy_fits /usr/bin/python3 "$peers" astropy-fits "$work/cat.fits" "$work/a.fits"

echo "== agreement"
/usr/bin/python3 "$peers" compare-csv "$work/q1.csv" "$work/p.csv"
/usr/bin/python3 "$peers" compare-stilts "$work/q1.csv" "$work/s.csv"
for t in $sweep n; do
  cmp -s "$work/q1.csv" "$work/q$t.csv" || { echo "quelmar-batch: $t threads differ from 1"; exit 1; }
done
echo "quelmar-batch: identical files at $(echo $sweep | tr ' ' ',') threads"
/usr/bin/python3 "$peers" compare-fits "$work/q.fits" "$work/a.fits"

echo "== speed, $rows rows, $cores cores"
line() { printf '%-36s %8s s %12s rows/s\n' "$1" "$(seconds "$2")" "$(rate "$2")"; }
: > "$work/times.tsv"
for t in $sweep; do
  line "quelmar-batch CSV, $t thread(s)" "batch_csv_$t"
  printf 'threads %s\t%s\n' "$t" "$(seconds "batch_csv_$t")" >> "$work/times.tsv"
done
line "pandas CSV" pandas_csv
line "STILTS tpipe CSV (magnitudes only)" stilts_csv
line "quelmar-batch FITS, 1 thread" batch_fits_1
line "quelmar-batch FITS, $cores threads" batch_fits
line "astropy.table FITS" astropy_fits
printf '%-36s %8s s\n' "I/O floor (cat input, cp output)" "$floor"
printf 'I/O floor\t%s\n' "$floor" >> "$work/times.tsv"
eight=$(echo "$sweep" | awk '$1 <= 8' | tail -1)
echo "CSV:  quelmar-batch is $(ratio pandas_csv batch_csv_1)x faster than pandas on 1 thread, $(ratio pandas_csv batch_csv_n)x on $cores"
echo "CSV:  $eight threads are $(ratio batch_csv_1 "batch_csv_$eight")x one thread; all cores $(awk -v a="$(seconds batch_csv_n)" -v f="$floor" 'BEGIN {printf "%.1f", a / f}')x the I/O floor"
echo "FITS: $cores threads are $(ratio batch_fits_1 batch_fits)x one thread, $(ratio astropy_fits batch_fits)x faster than astropy"
mkdir -p "$root/build/bench"
/usr/bin/python3 "$peers" plot "$work/times.tsv" "$root/build/bench/batch-scaling.png"
echo "scaling plot: $root/build/bench/batch-scaling.png"

echo "== memory"
rm -f "$work"/*.csv "$work"/*.fits
"$make" "$big" > "$work/big.csv"
measure batch_big "$batch" --no-progress "$work/big.csv" -o "$work/qbig.csv"
measure batch_big_2 "$batch" --no-progress --threads 2 "$work/big.csv" -o "$work/qbig.csv"
echo "peak RSS, CSV: $rows rows $(megabytes batch_csv_n) MB; $big rows $(megabytes batch_big) MB ($cores threads), $(megabytes batch_big_2) MB (2 threads) (goal: under 64 MB)"
