#!/usr/bin/env bash
# Runs each fuzz target of a fuzz build for a bounded time on a scratch copy
# of its seed corpus (the committed corpus is never written), one after the
# other. A crash input is kept in <build>/fuzz/artifacts/ and fails the run.
# Usage: run-fuzz.sh <fuzz build folder> [seconds per target] [target...]
set -euo pipefail
build=$(cd "${1:?usage: run-fuzz.sh <fuzz build folder> [seconds] [target...]}" && pwd)
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_requests fuzz_store_scan fuzz_des)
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

mkdir -p "$bin/artifacts"
failed=0
for t in "${targets[@]}"; do
  corpus=$bin/corpus/$t
  mkdir -p "$corpus"
  if [ -d "$(seeds_of "$t")" ]; then cp -n "$(seeds_of "$t")"/* "$corpus"/ 2>/dev/null || true; fi
  echo "== $t for ${seconds}s"
  # -close_fd_mask=2 keeps the engine's debug output quiet; libFuzzer and
  # the sanitizers still report on their own descriptor.
  # The progress lines (#n NEW ...) are left out of the output.
  # shellcheck disable=SC2046
  set +e
  (cd "$bin" && ./"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$bin/artifacts/$t-" \
      $(options_of "$t") "$corpus" 2>&1) | grep -Ev '^#[0-9]+'
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -ne 0 ] || ls "$bin/artifacts/$t-"* >/dev/null 2>&1; then
    echo "!! $t: crash inputs in $bin/artifacts/"
    failed=1
  fi
done
exit $failed
