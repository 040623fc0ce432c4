#!/usr/bin/env bash
# Writes dist/man/zads.1 and dist/man/zads-host.1 from the programs' own
# --help text (and each zads command's), so that the man pages say what the
# programs say. Usage: tools/dev/gen-man.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=dist/man
mkdir -p "$out"

verbatim() { sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s/^'/\\\\\&'/"; }

page() {  # name summary help-text extra-sections...
  local name=$1 summary=$2 text=$3
  {
    echo ".TH ${name^^} 1 \"$(date +%Y-%m-%d)\" \"$name $("$build/$name" --version | awk '{print $2}')\" \"User Commands\""
    echo ".SH NAME"
    echo "$name \\- $summary"
    echo ".SH DESCRIPTION"
    echo ".nf"
    printf '%s\n' "$text" | verbatim
    echo ".fi"
    shift 3
    printf '%s\n' "$@"
  } >"$out/$name.1"
}

commands=$("$build/zads" --help | awk '/^Subcommands:/ {on=1; next} on && NF {print $1}')
sections=()
for c in $commands; do
  sections+=(".SS zads $c" ".nf" "$("$build/zads" "$c" --help | verbatim)" ".fi")
done
page zads "command-line client of the zads ad server engine" "$("$build/zads" --help)" \
  ".SH COMMANDS" "${sections[@]}" ".SH SEE ALSO" "zads-host(1)"
# The host's help names the folders of this machine; the page keeps the rule.
host_help=$("$build/zads-host" --help | sed -e 's/ (now [^)]*)\././' -e 's/, that is [^ ]*\.$/ (ZADS_DRIVE_C, or beside this program)./')
page zads-host "host process of the zads ad server engine" "$host_help" \
  ".SH FILES" "dist/systemd/zads-host.service, dist/systemd/zads-host.env" ".SH SEE ALSO" "zads(1)"
echo "gen-man: wrote $out/zads.1 $out/zads-host.1"
