#!/usr/bin/env bash
# Installs the Debian packages that building and testing zads need, when they
# are missing. Usage: install-deps.sh [native|windows|bench|fuzz|thread-safety|package|metrics|browser]...
set -euo pipefail

browser=0
want=(cmake g++ make libgtest-dev libgmock-dev libssl-dev libcli11-dev nlohmann-json3-dev python3)
for kind in "$@"; do
  case "$kind" in
    native) ;;
    bench) want+=(libbenchmark-dev redis-server nginx-light iproute2 curl) ;;
    fuzz) want+=(clang libclang-rt-14-dev) ;;
    thread-safety) want+=(clang) ;;
    # the Debian package and its test: dpkg-shlibdeps, systemd-analyze,
    # systemd-sysusers, setpriv, unshare
    package) want+=(dpkg-dev fakeroot systemd util-linux iproute2) ;;
    # promtool, which checks the host's metrics text (the test skips that
    # check without it)
    metrics) want+=(prometheus) ;;
    # the status page test: Debian's Chromium, driven by playwright-core
    # from the npm registry (tests/host/browser/package-lock.json), and a CJK
    # font so that its screenshot shows the GBK names
    # (a node that brings its own npm, as NodeSource's does, is kept)
    browser) want+=(chromium fonts-wqy-zenhei); command -v npm >/dev/null || want+=(nodejs npm); browser=1 ;;
    windows) want+=(mingw-w64 g++-mingw-w64-i686-posix wine wine32:i386) ;;
    *) echo "unknown kind: $kind" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# playwright-core for the browser test, as its lock file pins it (no
# browser download: the test drives Debian's Chromium)
npm_modules() {
  [ "$browser" -eq 1 ] || return 0
  local dir
  dir="$(cd "$(dirname "$0")/../../tests/host/browser" && pwd)"
  [ -f "$dir/node_modules/playwright-core/package.json" ] && return 0
  echo "installing: playwright-core (npm, into tests/host/browser/node_modules)"
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}

if [ ${#missing[@]} -eq 0 ]; then
  npm_modules
  exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
for p in "${missing[@]}"; do
  case "$p" in
    *:i386) dpkg --print-foreign-architectures | grep -q i386 || $sudo dpkg --add-architecture i386 ;;
  esac
done
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
npm_modules
