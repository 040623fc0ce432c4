#!/usr/bin/env bash
# The Debian package, end to end: built with CPack from this build, its file
# list and maintainer scripts, installed with dpkg into a scratch root (the
# scripts run outside it with DPKG_ROOT, so the user goes into its passwd),
# then the installed host run as its unit runs it: as the user zads, with
# the unit's environment and the environment file, its folders made as
# systemd makes them, the unit's umask and descriptor limits, /proc as
# ProtectProc=invisible/ProcSubset=pid shows it and the root read only but
# for those folders (ProtectSystem=strict), in a private network namespace.
# The installed zads serves round trips to it, across a SIGHUP restart.
# Then the unit is checked with systemd-analyze (verify, and a security
# exposure of 1.0 or lower) and the package removed and purged.
#
# Usage: package_test.sh BUILD_DIR SOURCE_DIR. Exit 77 (skipped) without
# root or the tools (tools/dev/install-deps.sh package installs them).
set -uo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (dpkg --root, setpriv, namespaces)"
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps setpriv unshare ip systemd-sysusers readelf; do
  command -v "$tool" >/dev/null || skip "$tool is missing (tools/dev/install-deps.sh package)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zads-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the service user runs the host from inside it
passed=0 failed=0
check() {  # check NAME COMMAND...: one result line
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok: $name"
  else
    failed=$((failed + 1)); echo "FAILED: $name"
  fi
}
finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# ---- the package
if ! (cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  check "cpack builds the package" false
  finish
fi
deb=$(ls "$work"/cpack/zads_*.deb)
check "one package, zads_VERSION_ARCH.deb" test -f "$deb"

dpkg-deb -c "$deb" | awk '{ p = $6; if ($7 == "->") p = p " -> " $8; print p }' | sed 's|^\./|/|' \
  >"$work/list"
expected=(
  /usr/lib/zads/zads-host /usr/lib/zads/libzads.so /usr/bin/zads
  "/usr/sbin/zads-host -> ../lib/zads/zads-host"
  /usr/lib/systemd/system/zads-host.service /usr/lib/sysusers.d/zads.conf
  /etc/default/zads-host /usr/share/bash-completion/completions/zads
)
for page in "$source"/dist/man/*.1; do expected+=("/usr/share/man/man1/$(basename "$page")"); done
for path in "${expected[@]}"; do
  check "the package holds $path" grep -qxF "$path" "$work/list"
done
check "every file is under /usr or /etc" bash -c "! grep -vE '^/(usr|etc)(/|$)' '$work/list'"
check "nothing under /usr/local" bash -c "! grep -q '^/usr/local' '$work/list'"
check "the binaries are stripped" bash -c "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/lib/zads/zads-host >'$work/host.bin' && ! readelf -S '$work/host.bin' | grep -q debug_info"
dpkg-deb -e "$deb" "$work/control"
check "the environment file is the one conffile" \
  bash -c "[ \"\$(cat '$work/control/conffiles')\" = /etc/default/zads-host ]"
for script in postinst prerm postrm; do
  check "$script is an executable shell script" \
    bash -c "[ -x '$work/control/$script' ] && sh -n '$work/control/$script'"
done
check "postinst makes the user from sysusers.d" grep -q "systemd-sysusers" "$work/control/postinst"
check "Depends names the C++ runtime (shlibdeps)" bash -c "dpkg-deb -f '$deb' Depends | grep -q libstdc++6"

# ---- installed into a scratch root
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
dpkgr() { dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@"; }
check "dpkg --root installs it" bash -c "$(declare -f dpkgr); root='$root'; dpkgr -i '$deb' >'$work/dpkg.log' 2>&1 || { cat '$work/dpkg.log'; false; }"
check "dpkg counts it installed" bash -c "dpkg-query --root='$root' -W -f='\${Status}' zads | grep -q 'install ok installed'"
user=$(grep '^zads:' "$root/etc/passwd" 2>/dev/null)
check "postinst made the user zads (home /var/lib/zads, no shell)" \
  bash -c "[[ '$user' == zads:x:*:*:*:/var/lib/zads:/usr/sbin/nologin ]]"
check "and its group" grep -q '^zads:' "$root/etc/group"
uid=$(cut -d: -f3 <<<"$user")
gid=$(grep '^zads:' "$root/etc/group" | cut -d: -f3)
[ -n "$uid" ] && [ -n "$gid" ] || { check "a user to run the host as" false; finish; }
check "a system user (uid below 1000)" test "$uid" -lt 1000

unit=$root/usr/lib/systemd/system/zads-host.service
value() { sed -n "s/^$1=//p" "$unit" | tail -1; }
check "the unit starts the installed host" test "$(value ExecStart)" = /usr/lib/zads/zads-host
check "the unit reads the installed environment file" test "$(value EnvironmentFile)" = -/etc/default/zads-host

# The folders, as StateDirectory=/LogsDirectory= make them (owner, mode).
state=$root/var/lib/zads logs=$root/var/log/zads
install -d -o "$uid" -g "$gid" -m "$(value StateDirectoryMode)" "$state"
install -d -o "$uid" -g "$gid" -m "$(value LogsDirectoryMode)" "$logs"
# The unit's environment (%S, %L: the scratch root's /var/lib, /var/log),
# then the environment file over it.
env_args=()
for assignment in $(value Environment); do
  assignment=${assignment//%S/$root/var/lib}
  env_args+=("${assignment//%L/$root/var/log}")
done
while IFS= read -r line; do
  case "$line" in '' | \#*) ;; *) env_args+=("$line") ;; esac
done <"$root/etc/default/zads-host"
check "the unit puts the store in the state folder" \
  bash -c "printf '%s\n' ${env_args[*]@Q} | grep -qx 'ZADS_STORE_FOLDER=$state'"
limit=$(value LimitNOFILE)

# ---- the installed host, as the unit runs it
cat >"$work/serve.sh" <<EOF
set -u
ip link set lo up
# ProtectProc=invisible, ProcSubset=pid: a /proc of this namespace's processes only
mount -t proc -o hidepid=invisible,subset=pid proc /proc
# ProtectSystem=strict: the scratch root read only but for the two folders
mount --bind '$root' '$root' && mount -o remount,bind,ro '$root'
mount --bind '$state' '$state' && mount -o remount,bind,rw '$state'
mount --bind '$logs' '$logs' && mount -o remount,bind,rw '$logs'
# a soft descriptor limit below the hard one: the host raises it
ulimit -Sn 1024 && ulimit -Hn $limit
umask $(value UMask)
cd '$state'
setpriv --reuid=$uid --regid=$gid --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all \\
  env -i ${env_args[*]@Q} '$root/usr/lib/zads/zads-host' >'$work/host.out' 2>'$work/host.err' &
host=\$!
up() { for i in \$(seq 100); do grep -q "\$1" '$work/host.out' && return 0; sleep 0.1; done; return 1; }
zads() { '$root/usr/bin/zads' --timeout 5000 "\$@"; }
up "engine running on" || { echo "the host did not start"; cat '$work/host.out' '$work/host.err'; kill \$host; exit 1; }
zads --source 127.0.0.2 keepalive >'$work/keepalive1' 2>&1; echo "keepalive1=\$?"
# the status server, as the confined unit serves it (bash's /dev/tcp: no curl needed)
http() { exec 3<>/dev/tcp/127.0.0.1/9466 && printf 'GET %s HTTP/1.0\r\n\r\n' "\$1" >&3 && cat <&3; exec 3<&-; }
http /healthz >'$work/healthz' 2>&1
http /status.json >'$work/status.json' 2>&1
http / >'$work/page.html' 2>&1
printf 'an ad of the package test' >'$work/ad.bin'
zads --source 127.0.0.2 put PkgAd '$work/ad.bin' --version 3-4 --add-header >'$work/put' 2>&1; echo "put=\$?"
kill -HUP \$host
up "engine running again"; echo "sighup=\$?"
zads --source 127.0.0.3 keepalive >'$work/keepalive2' 2>&1; echo "keepalive2=\$?"
zads --source 127.0.0.3 ls >'$work/ls' 2>&1; echo "ls=\$?"
kill -TERM \$host
wait \$host; echo "host=\$?"
EOF
unshare -n -m -p -f --propagation private bash "$work/serve.sh" >"$work/serve.out" 2>&1
cat "$work/serve.out"
got() { grep -qx "$1" "$work/serve.out"; }
check "the host starts as zads with the unit's settings" grep -q "engine running on" "$work/host.out"
check "its start line names the state folder as the store" grep -qF "store $state/" "$work/host.out"
check "it raises the soft descriptor limit to the hard one" grep -qF "open files 1024 -> $limit" "$work/host.out"
check "a KEEP_ALIVE round trip with the installed zads" got keepalive1=0
check "an upload into the store in the state folder" got put=0
check "the status server answers /healthz under the unit's confinement" grep -q "^ok" "$work/healthz"
check "and /status.json, with the engine listening" grep -q '"state":"listening"' "$work/status.json"
check "and the page, with its log records" grep -q '<pre class="tail">.' "$work/page.html"
check "SIGHUP restarts the engine" got sighup=0
check "a KEEP_ALIVE after the restart" got keepalive2=0
check "the ad is listed after the restart" grep -q PkgAd "$work/ls"
check "SIGTERM stops it, exit 0" got host=0
check "the ad's file is the service user's, mode 0640 (UMask=0027)" \
  bash -c "[ \"\$(stat -c '%u %a' '$state/PkgAd.dat')\" = '$uid 640' ]"
check "the log is in the log folder, the service user's" \
  bash -c "[ \"\$(stat -c '%u %a' '$logs/zadslog.log')\" = '$uid 640' ]"
check "nothing was written beside the host" bash -c "[ -z \"\$(ls '$root/usr/lib/zads' | grep -vxE 'zads-host|libzads.so')\" ]"

# ---- the unit, where systemd-analyze is available
if command -v systemd-analyze >/dev/null; then
  # verified against this system's units and tools, with the host's paths
  # in the scratch root (the man pages are checked in the file list above)
  sed -e "s|^ExecStart=|ExecStart=$root|" -e "s|^EnvironmentFile=-|EnvironmentFile=-$root|" "$unit" \
    >"$work/zads-host.service"
  check "systemd-analyze verify" \
    bash -c "systemd-analyze verify --man=no '$work/zads-host.service' >'$work/verify' 2>&1 && ! [ -s '$work/verify' ] || { cat '$work/verify'; false; }"
  systemd-analyze security --offline=yes --root="$root" /usr/lib/systemd/system/zads-host.service \
    >"$work/security" 2>&1
  score=$(sed -n 's/.*Overall exposure level for zads-host.service: \([0-9.]*\).*/\1/p' "$work/security")
  echo "systemd-analyze security: ${score:-?}"
  check "the unit's exposure is 1.0 or lower" \
    bash -c "[ -n '$score' ] && awk 'BEGIN { exit !($score <= 1.0) }' && systemd-analyze security --offline=yes --root='$root' --threshold=10 /usr/lib/systemd/system/zads-host.service >/dev/null 2>&1"
else
  echo "skipped: systemd-analyze (no systemd)"
fi

# ---- removed, then purged: the store stays, the log goes
check "dpkg --root removes it" bash -c "$(declare -f dpkgr); root='$root'; dpkgr -r zads >>'$work/dpkg.log' 2>&1"
check "the binaries are gone, the conffile kept" \
  bash -c "[ ! -e '$root/usr/lib/zads/zads-host' ] && [ -f '$root/etc/default/zads-host' ]"
check "dpkg --root purges it" bash -c "$(declare -f dpkgr); root='$root'; dpkgr -P zads >>'$work/dpkg.log' 2>&1"
check "a purge removes the conffile and the log folder, keeps the store" \
  bash -c "[ ! -e '$root/etc/default/zads-host' ] && [ ! -e '$logs' ] && [ -f '$state/PkgAd.dat' ]"
finish
