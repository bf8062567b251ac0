#!/usr/bin/env bash
# The catalogue benchmark: generates a deterministic SDSS-like catalogue and
# times, in one run, quelmar-batch beside the obvious peer pipelines on the
# same files: pandas for CSV -> CSV, astropy.table for FITS -> FITS. Checks
# that their numbers agree, then prints rows per second, the ratios, and the
# peak memory of quelmar-batch on 10^6 and 10^7 CSV rows.
#
# Usage: bench/batch/run_benchmark.sh [ROWS] [BIG_ROWS]   (default 1000000 10000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
rows=${1:-1000000}
big=${2:-10000000}

ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev python3-pandas python3-astropy time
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

measure batch_csv_1 "$batch" --no-progress --threads 1 "$work/cat.csv" -o "$work/q1.csv"
measure batch_csv_n "$batch" --no-progress "$work/cat.csv" -o "$work/qn.csv"
measure pandas_csv /usr/bin/python3 "$peers" pandas-csv "$work/cat.csv" "$work/p.csv"
measure batch_fits "$batch" --no-progress "$work/cat.fits" -o "$work/q.fits"
measure astropy_fits /usr/bin/python3 "$peers" astropy-fits "$work/cat.fits" "$work/a.fits"

echo "== agreement"
/usr/bin/python3 "$peers" compare-csv "$work/q1.csv" "$work/p.csv"
cmp -s "$work/q1.csv" "$work/qn.csv" && echo "quelmar-batch: 1 thread and $cores threads give identical files"
/usr/bin/python3 "$peers" compare-fits "$work/q.fits" "$work/a.fits"

echo "== speed, $rows rows, $cores cores"
printf '%-34s %8s s %12s rows/s\n' "quelmar-batch CSV, 1 thread" "$(seconds batch_csv_1)" "$(rate batch_csv_1)"
printf '%-34s %8s s %12s rows/s\n' "quelmar-batch CSV, $cores threads" "$(seconds batch_csv_n)" "$(rate batch_csv_n)"
printf '%-34s %8s s %12s rows/s\n' "pandas CSV" "$(seconds pandas_csv)" "$(rate pandas_csv)"
printf '%-34s %8s s %12s rows/s\n' "quelmar-batch FITS, $cores threads" "$(seconds batch_fits)" "$(rate batch_fits)"
printf '%-34s %8s s %12s rows/s\n' "astropy.table FITS" "$(seconds astropy_fits)" "$(rate astropy_fits)"
echo "CSV:  quelmar-batch is $(ratio pandas_csv batch_csv_1)x faster than pandas on 1 thread, $(ratio pandas_csv batch_csv_n)x on $cores (goal: 30x)"
echo "FITS: quelmar-batch is $(ratio astropy_fits batch_fits)x faster than astropy (goal: 10x)"

echo "== memory"
rm -f "$work"/*.csv "$work"/*.fits
"$make" "$big" > "$work/big.csv"
measure batch_big "$batch" --no-progress "$work/big.csv" -o "$work/qbig.csv"
measure batch_big_2 "$batch" --no-progress --threads 2 "$work/big.csv" -o "$work/qbig.csv"
echo "peak RSS, CSV: $rows rows $(megabytes batch_csv_n) MB; $big rows $(megabytes batch_big) MB ($cores threads), $(megabytes batch_big_2) MB (2 threads) (goal: under 64 MB)"
