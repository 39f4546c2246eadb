#!/usr/bin/env bash
# Builds the Debian package from the install rules of the build directory BUILD (default
# build/), checks its control data and contents, extracts it into a scratch directory
# and runs the extracted programs from there, headless, on a small BBS of their own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
fail() { echo "package test: $*" >&2; exit 1; }

rm -f "$build"/krv_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/krv_*.deb)"

info="$(dpkg-deb --info "$deb")"
for field in "Package: krv" "Version: 2.27" "Depends: .*libdeflate"; do
  grep -q "^ $field" <<<"$info" || fail "control data lacks '$field'"
done
contents="$(dpkg-deb --contents "$deb" | awk '{$1=$2=$3=$4=$5=""; sub(/^ +/, ""); print}')"
for program in krv2 krvsm2 chkbase2 krvcfg; do
  grep -qx "./opt/krv/$program" <<<"$contents" || fail "no /opt/krv/$program"
  grep -qx "./usr/bin/$program -> /opt/krv/$program" <<<"$contents" || fail "no link to $program"
  grep -qx "./usr/share/man/man1/$program.1" <<<"$contents" || fail "no manual page $program.1"
done
grep -qx "./opt/krv/KRVSM.HLP" <<<"$contents" || fail "no message file beside the programs"
# Only what the rules name: no test binaries, no build leftovers.
extra="$(grep -v -e '/$' -e '^./opt/krv/' -e '^./usr/bin/' -e '^./usr/share/man/man1/' \
  <<<"$contents" || true)"
[ -z "$extra" ] || fail "unexpected files in the package: $extra"

# Paths in the configuration hold 30 characters: a short scratch directory.
scratch="$(mktemp -d /tmp/kpkgXXXXXX)"
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
bin="$scratch/root/opt/krv"
for program in krv2 krvsm2 chkbase2 krvcfg; do
  "$bin/$program" --version | grep -q "^$program " || fail "$program --version"
  "$bin/$program" --help | grep -q "$program(1)" || fail "$program --help"
done

bbs="$scratch/b/"
mkdir -p "$bbs"/{UP,PUB,BAD}
: >"$bbs/UP.LST"; : >"$bbs/PUB.LST"; : >"$bbs/BAD.LST"
"$bin/krvcfg" "${bbs}K.CFG" init "$bbs" >/dev/null
"$bin/krvcfg" "${bbs}K.CFG" set logFile="${bbs}KRV.LOG" dupCheckMode=N removeAds=N \
  dupIndex="${bbs}DB.IDX" dupDatabase="${bbs}DB.DB"
"$bin/krvcfg" "${bbs}K.CFG" dirset add sourceDir="${bbs}UP/" sourceList="${bbs}UP.LST" \
  destDir="${bbs}PUB/" destList="${bbs}PUB.LST" failDir="${bbs}BAD/" \
  failList="${bbs}BAD.LST" >/dev/null
echo "A file for the package test" >"$scratch/README.TXT"
(cd "$scratch" && zip -q -X "${bbs}UP/FIRST.ZIP" README.TXT)
status=0
(cd "$bbs" && KRV_SCREEN=none "$bin/krv2" -C "${bbs}K.CFG" -MB -T0 >"$scratch/krv2.out" 2>&1) ||
  status=$?
[ "$status" -eq 0 ] || { cat "$scratch/krv2.out"; fail "krv2 ended with $status"; }
[ -f "${bbs}PUB/FIRST.ZIP" ] || fail "the upload did not reach PUB/"
grep -q "KRV exited with errorlevel 0" "${bbs}KRV.LOG" || fail "no end line in the disk log"

# An empty database, and the extracted chkbase2's verdict on it.
crc32le() { gzip -c | tail -c 8 | head -c 4; }
printf 'DB02' >"${bbs}DB.DB"
{ printf 'DB02'; for _ in $(seq 0 256); do printf '\x04\x00\x00\x00'; done; } >"${bbs}DB.IDX"
{ crc32le <"${bbs}DB.IDX"; crc32le <"${bbs}DB.DB"; } >"$scratch/trailer"
cat "$scratch/trailer" >>"${bbs}DB.IDX"
"$bin/chkbase2" -D "${bbs}DB.DB" -I "${bbs}DB.IDX" -L "${bbs}KRV.LOG" >"$scratch/chk.out" ||
  { cat "$scratch/chk.out"; fail "chkbase2 ended with $?"; }
grep -q "passed validation checks" "$scratch/chk.out" || fail "chkbase2 did not pass"
echo "Package $(basename "$deb") built, checked, extracted and run."
