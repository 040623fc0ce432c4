#!/usr/bin/env bash
# Runs each fuzz target of a fuzz build for a bounded time on a scratch copy
# of its seed corpus (the committed corpus is never written), one target
# after the other. A crash input is kept in <build>/fuzz/artifacts/ and fails
# the run.
#
# Usage: run-fuzz.sh <fuzz build folder> [seconds per target] [target...]
# FUZZ_WORKERS=n runs n processes per target side by side, each from its own
# copy of the executable in its own folder (so each has its own store folder
# and drive C:), sharing the target's corpus.
set -euo pipefail
build=$(cd "${1:?usage: run-fuzz.sh <fuzz build folder> [seconds] [target...]}" && pwd)
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_requests fuzz_store_scan fuzz_des)
workers=${FUZZ_WORKERS:-1}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
bin=$build/fuzz

# Target-specific options: the cipher target needs no long inputs.
options_of() {
  case "$1" in
    fuzz_des) echo "-max_len=264" ;;
    fuzz_store_scan) echo "-max_len=4096" ;;
    *) echo "" ;;
  esac
}
# Seed folder of a target (tests/fuzz/corpus/<name without fuzz_>).
seeds_of() { echo "$source_dir/tests/fuzz/corpus/${1#fuzz_}"; }

# One fuzzing process in folder $1 for target $2. -close_fd_mask=2 keeps
# the engine's debug output quiet; libFuzzer and the sanitizers still report
# on their own descriptor. The progress lines (#n NEW ...) are left out.
run_one() {
  local dir=$1 t=$2 tag=$3
  # shellcheck disable=SC2046
  (cd "$dir" && ./"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$bin/artifacts/$t-$tag" \
      $(options_of "$t") "$bin/corpus/$t" 2>&1) | grep -Ev '^#[0-9]+'
  return "${PIPESTATUS[0]}"
}

mkdir -p "$bin/artifacts"
failed=0
for t in "${targets[@]}"; do
  mkdir -p "$bin/corpus/$t"
  if [ -d "$(seeds_of "$t")" ]; then cp -n "$(seeds_of "$t")"/* "$bin/corpus/$t"/ 2>/dev/null || true; fi
  echo "== $t for ${seconds}s, $workers process(es)"
  set +e
  if [ "$workers" -le 1 ]; then
    run_one "$bin" "$t" ""
    rc=$?
  else
    pids=()
    for i in $(seq 1 "$workers"); do
      dir=$bin/workers/$t-$i
      mkdir -p "$dir"
      cp "$bin/$t" "$dir/"
      run_one "$dir" "$t" "$i-" > "$dir/out.log" 2>&1 &
      pids+=($!)
    done
    rc=0
    for p in "${pids[@]}"; do wait "$p" || rc=1; done
    grep -h 'number_of_executed_units' "$bin"/workers/"$t"-*/out.log |
      awk '{s+=$2} END {print "executions in all: " s+0}'
  fi
  set -e
  if [ "$rc" -ne 0 ] || ls "$bin/artifacts/$t-"* >/dev/null 2>&1; then
    echo "!! $t: crash inputs in $bin/artifacts/"
    failed=1
  fi
done
exit $failed
