#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build (cmake --preset fuzz; cmake --build --preset fuzz
# --target vy_fuzzers).
#
#   tests/fuzz/run.sh replay [DIR ...]
#       every target (or the named target folders) once over its corpus, no fuzzing: a crash
#       fixed once stays fixed. Takes seconds. An input that runs longer than REPLAY_TIMEOUT
#       seconds (default 10) fails the replay as a crash does.
#   tests/fuzz/run.sh fuzz SECONDS DIR [DIR ...]
#       fuzzes each named target for SECONDS, one after the other, starting from its corpus.
#       New inputs go to build/fuzz/work/<dir>/ (the seed corpus in the tree stays small),
#       crashes to build/fuzz/work/<dir>/crash-*, the log to build/fuzz/work/<dir>.log.
#
# BUILD (default build/fuzz) names another build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD:-$root/build/fuzz}"
replay_timeout="${REPLAY_TIMEOUT:-10}"

# The program a target folder builds: the NAME of its vy_add_fuzzer call.
binary_of() {
  sed -n 's/.*vy_add_fuzzer(NAME \([A-Za-z0-9_]*\).*/\1/p' "$here/$1/CMakeLists.txt" | head -n1
}

all_dirs() {
  for f in "$here"/*/CMakeLists.txt; do basename "$(dirname "$f")"; done
}

mode="${1:-}"
shift || true
case "$mode" in
  replay)
    [ $# -gt 0 ] || set -- $(all_dirs)
    status=0
    for dir in "$@"; do
      bin="$build/bin/$(binary_of "$dir")"
      corpus="$here/$dir/corpus"
      if [ ! -x "$bin" ]; then echo "replay $dir: $bin is missing"; status=1; continue; fi
      if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then echo "replay $dir: no corpus"; status=1; continue; fi
      # A list of files runs each input once, however many there are.
      if out=$("$bin" -runs=0 -timeout="$replay_timeout" "$corpus"/* 2>&1); then
        echo "replay $dir: $(ls "$corpus" | wc -l) inputs, ok"
      else
        echo "$out" | tail -n 30
        echo "replay $dir: FAILED"
        status=1
      fi
    done
    exit $status
    ;;
  fuzz)
    seconds="$1"
    shift
    for dir in "$@"; do
      bin="$build/bin/$(binary_of "$dir")"
      work="$build/work/$dir"
      mkdir -p "$work"
      echo "fuzz $dir: ${seconds}s, log $work.log"
      "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" \
        -rss_limit_mb=2048 "$work" "$here/$dir/corpus" >"$work.log" 2>&1 || true
      grep -aE '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss|ERROR|SUMMARY' "$work.log" || true
      ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null || true
    done
    ;;
  *)
    sed -n '2,14p' "$0"
    exit 2
    ;;
esac
