#!/usr/bin/env bash
# The VOTable benchmark: an SDSS-like catalogue written by STILTS as
# TABLEDATA and as BINARY2 (as TOPCAT and VO services write them), each
# transformed by quelmar-batch on one thread and on every core, beside an
# earlier build of quelmar-batch, astropy (read the VOTable, the eighteen
# results in float32, write it) and the I/O floor (reading the input and
# copying an output of its size). Also FITS at every thread count (more
# threads must never be slower) and CSV on two cores against the floor on
# two cores. Every run of a round goes in turn (interleaved, five rounds,
# the fastest kept), each into a fresh file after sync. Checks that every
# build writes the same bytes and that astropy's numbers agree, then
# prints the table and the goals.
#
# Usage: bench/batch/votable_benchmark.sh [ROWS]   (default 1000000)
# The earlier build: QUELMAR_BASELINE_BATCH=PATH, or else the revision
# QUELMAR_BASELINE_REV (default 7ec59a3, the last whose VOTable rows were
# read by the XML parser alone), built here from git.
set -euo pipefail
export LC_ALL=C  # a point in every number, EPOCHREALTIME's too
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
rows=${1:-1000000}
ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev python3-astropy time stilts util-linux git
configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
batch=$root/build/release/batch/quelmar-batch
make=$root/build/release/tests/tools/make_catalogue
peers=$root/bench/batch/peer_pipelines.py
cores=$(nproc)

baseline=${QUELMAR_BASELINE_BATCH:-}
if [ -z "$baseline" ]; then
  rev=${QUELMAR_BASELINE_REV:-7ec59a3}
  src=$root/build/bench/baseline-$rev
  if [ ! -x "$src/build/batch/quelmar-batch" ]; then
    rm -rf "$src" && mkdir -p "$src"
    git -C "$root" archive "$rev" | tar -x -C "$src"
    cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUELMAR_BUILD_GUI=OFF -DQUELMAR_BUILD_PYTHON=OFF -DQUELMAR_BUILD_TESTS=OFF >/dev/null
    cmake --build "$src/build" --target quelmar-batch >/dev/null
  fi
  baseline=$src/build/batch/quelmar-batch
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make" "$rows" > "$work/cat.csv"
stilts tcopy ifmt=csv in="$work/cat.csv" ofmt=votable-tabledata out="$work/td.vot"
stilts tcopy ifmt=csv in="$work/cat.csv" ofmt=votable-binary2-inline out="$work/b2.vot"
fits_rows=$((2 * rows))
"$make" "$fits_rows" --fits "$work/cat.fits"
"$make" "$fits_rows" > "$work/csv2.csv"

# One run: seconds (to the microsecond: the runs here take a tenth of a
# second) and peak RSS (KB) appended to $work/NAME.runs, the output (when
# not -) removed first and the dirty pages written out.
measure() {
  local name=$1 output=$2 start end
  shift 2
  [ "$output" = - ] || rm -f "$output"
  sync
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/$name.last" "$@" >/dev/null 2>"$work/$name.err" ||
    { cat "$work/$name.err"; exit 1; }
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $(cat "$work/$name.last")" \
    >> "$work/$name.runs"
}
seconds() { sort -n "$work/$1.runs" | head -1 | cut -d' ' -f1; }
rss_mb() { sort -n -k2 "$work/$1.runs" | tail -1 | awk '{printf "%.1f", $2 / 1024}'; }

# The reference outputs, and the files the floors copy.
for f in td b2; do
  "$batch" --no-progress --threads 1 "$work/$f.vot" -o "$work/ref-$f.vot" 2>/dev/null
done
"$batch" --no-progress --threads 1 "$work/cat.fits" -o "$work/ref.fits" 2>/dev/null
"$batch" --no-progress --threads 1 "$work/csv2.csv" -o "$work/ref.csv" 2>/dev/null
fits_sweep=$(for t in 1 2 4 8 "$cores"; do [ "$t" -le "$cores" ] && echo "$t"; done | sort -nu)
for round in 1 2 3 4 5; do
  for f in td b2; do
    for t in 1 "$cores"; do
      measure "new_${f}_$t" "$work/o.vot" "$batch" --no-progress --threads "$t" "$work/$f.vot" \
        -o "$work/o.vot"
      cmp -s "$work/o.vot" "$work/ref-$f.vot" || { echo "$f on $t threads differs"; exit 1; }
      measure "base_${f}_$t" "$work/o.vot" "$baseline" --no-progress --threads "$t" \
        "$work/$f.vot" -o "$work/o.vot"
      cmp -s "$work/o.vot" "$work/ref-$f.vot" || { echo "the baseline's $f differs"; exit 1; }
    done
    measure "read_$f" - cat "$work/$f.vot"
    measure "copy_$f" "$work/copy" cp "$work/ref-$f.vot" "$work/copy"
  done
  for t in $fits_sweep; do
    measure "fits_$t" "$work/o.fits" "$batch" --no-progress --threads "$t" "$work/cat.fits" \
      -o "$work/o.fits"
    cmp -s "$work/o.fits" "$work/ref.fits" || { echo "FITS on $t threads differs"; exit 1; }
  done
  measure csv_two "$work/o.csv" taskset -c 0,1 "$batch" --no-progress --threads 2 \
    "$work/csv2.csv" -o "$work/o.csv"
  cmp -s "$work/o.csv" "$work/ref.csv" || { echo "CSV on two cores differs"; exit 1; }
  measure read_csv_two - taskset -c 0,1 cat "$work/csv2.csv"
  measure copy_csv_two "$work/copy" taskset -c 0,1 cp "$work/ref.csv" "$work/copy"
done
rm -f "$work/copy" "$work/o.vot" "$work/o.fits" "$work/o.csv"
# astropy once each: it takes minutes.
for f in td b2; do
  measure "astropy_$f" "$work/a-$f.vot" /usr/bin/python3 -W ignore "$peers" astropy-votable \
    "$work/$f.vot" "$work/a-$f.vot"
done

echo "== agreement"
for f in td b2; do
  /usr/bin/python3 -W ignore "$peers" compare-votable "$work/ref-$f.vot" "$work/a-$f.vot"
done
echo "quelmar-batch and the baseline build: identical VOTables on 1 and $cores threads," \
  "identical FITS on $(echo $fits_sweep | tr ' ' ',') threads"

add() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a + b}'; }
over() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN {printf "%.0f MB", b / 1e6}'; }
echo "== VOTable, $rows rows, $cores cores (fastest of 5 interleaved rounds)"
printf '| input | I/O floor | baseline --threads 1 | --threads 1 | baseline %s cores | %s cores | astropy |\n' \
  "$cores" "$cores"
printf '| --- | --- | --- | --- | --- | --- | --- |\n'
for f in td b2; do
  name=TABLEDATA
  [ $f = b2 ] && name=BINARY2
  floor=$(add "$(seconds "read_$f")" "$(seconds "copy_$f")")
  eval "floor_$f=$floor"
  printf '| %s, %s | %s s | %s s | %s s | %s s | %s s | %s s |\n' "$name" "$(mb "$work/$f.vot")" \
    "$floor" "$(seconds "base_${f}_1")" "$(seconds "new_${f}_1")" "$(seconds "base_${f}_$cores")" \
    "$(seconds "new_${f}_$cores")" "$(seconds "astropy_$f")"
done
echo "FITS, $fits_rows rows:$(for t in $fits_sweep; do printf ' %s threads %s s;' "$t" "$(seconds "fits_$t")"; done)"
two_floor=$(add "$(seconds read_csv_two)" "$(seconds copy_csv_two)")
echo "CSV, $fits_rows rows, on 2 cores: --threads 2 $(seconds csv_two) s, I/O floor $two_floor s"

echo "== goals"
goal() { # NAME VALUE GOAL met-when (ge|le) THRESHOLD
  printf '%-58s %8s   goal %-8s %s\n' "$1" "$2" "$3" "$(awk -v v="$2" -v g="$5" -v w="$4" \
    'BEGIN {ok = (w == "ge") ? (v + 0 >= g + 0) : (v + 0 <= g + 0); print ok ? "met" : "not met"}')"
}
for f in td b2; do
  name=TABLEDATA
  [ $f = b2 ] && name=BINARY2
  floor=floor_$f
  goal "$name --threads 1 against the baseline" \
    "$(over "$(seconds "base_${f}_1")" "$(seconds "new_${f}_1")")" ">= 8x" ge 8
  goal "$name $cores cores / its I/O floor" \
    "$(over "$(seconds "new_${f}_$cores")" "${!floor}")" "<= 1.5x" le 1.5
  goal "$name astropy / $cores cores" \
    "$(over "$(seconds "astropy_$f")" "$(seconds "new_${f}_$cores")")" ">= 20x" ge 20
  goal "$name peak RSS, MB (any thread count)" \
    "$(for t in 1 "$cores"; do rss_mb "new_${f}_$t"; echo; done | sort -n | tail -1)" "< 64" le 63.99
done
best_fits=$(for t in $fits_sweep; do seconds "fits_$t"; done | sort -n | head -1)
goal "FITS $cores threads / the best thread count" \
  "$(over "$(seconds "fits_$cores")" "$best_fits")" "<= 1.10" le 1.10
goal "CSV on 2 cores / the I/O floor on 2 cores" \
  "$(over "$(seconds csv_two)" "$two_floor")" "<= 1.5x" le 1.5
