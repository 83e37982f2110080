#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each.
#
#   fuzz/run_fuzz.sh BUILD_DIR SECONDS
#
# The committed seeds in fuzz/corpus/<target>/ are only read; inputs that
# reach new coverage go to the scratch folder fuzz/corpus-<target>/ (ignored
# by git), which later runs pick up again. Crashing inputs land in
# BUILD_DIR/fuzz-artifacts/. The script exits non-zero when any target found
# a crash, a leak, a timeout or ran out of memory.
#
# FUZZ_JOBS=N runs N fuzzing processes per target (default 1).
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
jobs=${FUZZ_JOBS:-1}
artifacts="$build_dir/fuzz-artifacts"
mkdir -p "$artifacts"

status=0
for target in fuzz_conversion fuzz_entry fuzz_reference fuzz_charset fuzz_bib; do
  exe="$build_dir/fuzz/$target"
  if [ ! -x "$exe" ]; then
    echo "missing fuzz target $exe (configure with -DQUILLMARK_FUZZ=ON and build)" >&2
    status=1
    continue
  fi
  scratch="$here/corpus-$target"
  mkdir -p "$scratch"
  echo "== $target: $seconds s, $jobs job(s), scratch corpus $scratch"
  args=(
    "$scratch" "$here/corpus/$target"
    -max_total_time="$seconds"
    -max_len=65536
    -timeout=10
    -rss_limit_mb=2048
    -dict="$here/quillmark.dict"
    -artifact_prefix="$artifacts/$target-"
    -print_final_stats=1
  )
  if [ "$jobs" -gt 1 ]; then
    args+=(-fork="$jobs" -ignore_crashes=0)
  fi
  if ! "$exe" "${args[@]}"; then
    echo "== $target: FAILED (see $artifacts)" >&2
    status=1
  fi
done
exit $status
