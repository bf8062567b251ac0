#!/usr/bin/env bash
# The picture's cost: quelmar-batch on an SDSS-like catalogue of ROWS CSV
# rows (and the same as FITS) on one thread and on every core, each run
# without a picture beside the same run with --hess FILE.fits (the stars
# binned, the counts written: the binning's cost) and with --plot FILE.png
# --hess FILE.fits (the picture drawn too), interleaved, eleven rounds, the
# fastest kept, every output a fresh file after sync; the binning must
# cost at most 5% of the CSV runs. The processor time of each (user and
# system, the least of the rounds) beside, which a loaded machine disturbs
# less.
# Beside them, STILTS plot2plane's density plot (shading=density, V
# against B-V) of quelmar-batch's output, CSV and FITS, when STILTS is
# installed. Prints the table and the goal.
#
# Usage: bench/batch/picture_benchmark.sh [ROWS]   (default 2000000)
set -euo pipefail
export LC_ALL=C  # a point in every number, EPOCHREALTIME's too
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
rows=${1:-2000000}
ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev util-linux time
configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
batch=$root/build/release/batch/quelmar-batch
make=$root/build/release/tests/tools/make_catalogue
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$make" "$rows" > "$work/cat.csv"
"$make" "$rows" --fits "$work/cat.fits"

# timed NAME COMMAND...: one run's wall seconds appended to $work/NAME,
# its processor seconds (user and system, of the run and its threads) to
# $work/NAME.cpu.
timed() {
  local name=$1
  shift
  sync
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%U %S" -o "$work/last.time" "$@" >/dev/null 2>"$work/last.err" ||
    { cat "$work/last.err"; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f\n", b - a}' >> "$work/$name"
  awk '{printf "%.2f\n", $1 + $2}' "$work/last.time" >> "$work/$name.cpu"
}
fastest() { sort -n "$work/$1" | head -1; }

for round in $(seq 11); do
  for threads in 1 "$cores"; do
    for input in cat.csv cat.fits; do
      out=$work/out.${input#cat.}
      rm -f "$out" "$work/p.png" "$work/h.fits"
      timed "plain-$input-$threads" "$batch" --no-progress --threads "$threads" "$work/$input" -o "$out"
      rm -f "$out"
      timed "hess-$input-$threads" "$batch" --no-progress --threads "$threads" "$work/$input" -o "$out" \
        --hess "$work/h.fits"
      rm -f "$out" "$work/h.fits"
      timed "plot-$input-$threads" "$batch" --no-progress --threads "$threads" "$work/$input" -o "$out" \
        --plot "$work/p.png" --hess "$work/h.fits"
    done
  done
done

stilts_line=""
if command -v stilts >/dev/null; then
  "$batch" --no-progress "$work/cat.csv" -o "$work/ubv.csv"
  "$batch" --no-progress "$work/cat.fits" -o "$work/ubv.fits"
  # B-V and V by their places (a name with "-" is no STILTS identifier).
  header=$(head -1 "$work/ubv.csv")
  place() { tr ',' '\n' <<<"$header" | grep -nx "$1" | cut -d: -f1; }
  bv=$(place B-V) v=$(place V)
  for round in 1 2; do
    for format in csv fits; do
      rm -f "$work/stilts.png"
      timed "stilts-$format" stilts plot2plane in="$work/ubv.$format" ifmt="$format" \
        x="\$$bv" y="\$$v" yflip=true layer=mark shading=density out="$work/stilts.png"
    done
  done
  stilts_line=yes
fi

printf '%s rows, %s cores\n' "$rows" "$cores"
printf '%-24s %10s %10s %8s %12s %8s\n' run "plain (s)" "--hess (s)" cost "--plot (s)" cost
failed=0
percent() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f%%", 100 * (b - a) / a}'; }
for threads in 1 "$cores"; do
  for input in cat.csv cat.fits; do
    plain=$(fastest "plain-$input-$threads") hess=$(fastest "hess-$input-$threads")
    plot=$(fastest "plot-$input-$threads")
    printf '%-24s %10s %10s %8s %12s %8s\n' "${input#cat.} at $threads thread(s)" "$plain" "$hess" \
      "$(percent "$plain" "$hess")" "$plot" "$(percent "$plain" "$plot")"
    cpu_plain=$(fastest "plain-$input-$threads.cpu") cpu_hess=$(fastest "hess-$input-$threads.cpu")
    cpu_plot=$(fastest "plot-$input-$threads.cpu")
    printf '%-24s %10s %10s %8s %12s %8s\n' "  processor time" "$cpu_plain" "$cpu_hess" \
      "$(percent "$cpu_plain" "$cpu_hess")" "$cpu_plot" "$(percent "$cpu_plain" "$cpu_plot")"
    if [ "${input#cat.}" = csv ] && awk -v a="$plain" -v b="$hess" 'BEGIN {exit !(b > 1.05 * a)}'; then
      failed=1
    fi
  done
done
if [ -n "$stilts_line" ]; then
  printf 'STILTS plot2plane shading=density of the output: CSV %s s, FITS %s s\n' \
    "$(fastest stilts-csv)" "$(fastest stilts-fits)"
else
  echo "STILTS is not installed (Debian's stilts): no peer plot timed"
fi
if [ "$failed" = 0 ]; then
  echo "goal met: the binning costs at most 5% of the CSV run on 1 thread and on every core"
else
  echo "goal missed: the binning costs more than 5% of a CSV run"
  exit 1
fi
