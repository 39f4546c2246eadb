#!/usr/bin/env bash
# Builds a small demonstration BBS and runs the upload handler over it in Batch mode.
#
#   scripts/demo_bbs.sh BINDIR [DEMODIR]
#
# BINDIR holds the built programs (krv2, chkbase2, krvcfg, KRVSM.HLP); DEMODIR (default
# ./demo-bbs) is made afresh. The programs are copied into it, so it is a whole KRV
# directory: configuration, databases, logs, upload directories. Prints per upload its
# result and where it went, the disk log and the database validator's verdict; ends
# with 0 when every upload had the outcome the demonstration expects.
set -euo pipefail

usage() {
  echo "usage: $0 BINDIR [DEMODIR]" >&2
  exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
bindir="$(cd "$1" && pwd)"
demo="${2:-$PWD/demo-bbs}"
for program in krv2 chkbase2 krvcfg KRVSM.HLP; do
  [ -e "$bindir/$program" ] || { echo "demo: $bindir/$program is missing (build first)" >&2; exit 2; }
done

marker=".krv-demo"  # names the short link of the last run; marks the directory as ours

# --- a fresh directory ------------------------------------------------------------------
case "$demo" in /*) ;; *) demo="$PWD/$demo" ;; esac
demo="${demo%/}"
if [ -e "$demo" ]; then
  if [ ! -f "$demo/$marker" ] && [ -n "$(ls -A "$demo" 2>/dev/null)" ]; then
    echo "demo: $demo exists and is not a demonstration BBS; choose another directory" >&2
    exit 2
  fi
  if [ -f "$demo/$marker" ]; then
    old="$(cat "$demo/$marker")"
    if [[ "$old" == /tmp/krv* ]] && [ -L "$old" ]; then rm -f "$old"; fi
  fi
  rm -rf "$demo"
fi
mkdir -p "$demo"
demo="$(cd "$demo" && pwd -P)"
: >"$demo/$marker"

# Path fields hold 30 characters and the defaults add up to 12 to the home directory, so
# home may have at most 18. A longer (or unusual) location is reached through a short
# symbolic link of lower-case letters under /tmp.
home="$demo/"
link=""
if [ ${#home} -gt 18 ] || [[ ! "$home" =~ ^[A-Za-z0-9/._-]+$ ]]; then
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    candidate="$(mktemp -u /tmp/krvXXXXXX | tr '[:upper:]' '[:lower:]')"
    if ln -sT "$demo" "$candidate" 2>/dev/null; then link="$candidate"; break; fi
  done
  [ -n "$link" ] || { echo "demo: cannot make a short link under /tmp" >&2; exit 1; }
  echo "$link" >"$demo/$marker"
  home="$link/"
fi

make="$(mktemp -d)"
trap 'rm -rf "$make"' EXIT

# --- programs and configuration -----------------------------------------------------------
cp "$bindir/krv2" "$bindir/chkbase2" "$bindir/krvcfg" "$bindir/KRVSM.HLP" "$demo/"
krvcfg() { "$demo/krvcfg" "$@"; }
cfg="${home}DEMO.CFG"

echo "== Demonstration BBS in $demo"
if [ -n "$link" ]; then
  echo "   (its path is too long for the 30-character path fields; the configuration"
  echo "    reaches it through the short link $link)"
fi
mkdir -p "$demo"/{UP1,PUB1,BAD1,UP2,PUB2,BAD2}
krvcfg "$cfg" init "$home" >/dev/null
# ZIP (default slot 1) stays primary; ARJ is slot 0; ARC and LZH are added behind them.
# Total duplicates are deleted, every other failure is renamed to its failure tag.
krvcfg "$cfg" set removeAds=N dupDisposition=D errorDisposition=R virusDisposition=R \
  verboseLog=V "commentTemplate=${home}COMMENT.TPL" \
  'archiverExt[2]=ARC' 'archiverPack[2]=arc a @ARC@' 'archiverUnpack[2]=arc xo @ARC@' \
  'archiverTest[2]=arc t @ARC@' \
  'archiverExt[3]=LZH' 'archiverPack[3]=lha aq @ARC@ .' 'archiverUnpack[3]=lha xqf @ARC@' \
  'archiverTest[3]=lha tq @ARC@'
# The board's name for the templates (KRV.ID beside krv2), and the comment every passed
# ZIP carries.
krvcfg "$cfg" identity "Demonstration BBS" "The Sysop" >/dev/null
printf 'Tested on @BOARDNAME@ on @SYSDATE@\r\n@DESC@\r\n' >"$demo/COMMENT.TPL"
for n in 1 2; do
  krvcfg "$cfg" dirset add "sourceDir=${home}UP$n/" "sourceList=${home}UP$n.LST" \
    "destDir=${home}PUB$n/" "destList=${home}PUB$n.LST" \
    "failDir=${home}BAD$n/" "failList=${home}BAD$n.LST" >/dev/null
done

# An empty duplication database: the main file is its signature; the normal index holds
# the signature, 256 group starts and the compiled length (all 4), then the CRC-32 of
# those 1032 bytes and the CRC-32 of the compiled part of the main file. gzip's trailer
# carries the same CRC-32, little-endian, in its first four bytes.
crc32le() { gzip -c | tail -c 8 | head -c 4; }
printf 'DB02' >"$demo/DATABASE.DB"
{
  printf 'DB02'
  for _ in $(seq 0 256); do printf '\x04\x00\x00\x00'; done
} >"$demo/DATABASE.IDX"
{ crc32le <"$demo/DATABASE.IDX"; crc32le <"$demo/DATABASE.DB"; } >"$make/trailer"
cat "$make/trailer" >>"$demo/DATABASE.IDX"

# --- uploads, made with the real archivers ---------------------------------------------
text() {  # text FILE WORDS...: a small text file of its own content
  local file="$1"; shift
  for i in 1 2 3 4 5 6 7 8; do echo "$* - line $i"; done >"$file"
}
(
  cd "$make"
  mkdir good nested inner arj bad enc
  text good/GAME.TXT "How to play the demonstration game"
  text good/GAME.DOC "Reference card of the demonstration game"
  printf 'Demonstration game 1.0\r\nA game for the demonstration BBS\r\n' >good/FILE_ID.DIZ
  (cd good && zip -q -X ../GOODIES.ZIP GAME.TXT GAME.DOC FILE_ID.DIZ)
  # The same files again, under another archive name.
  (cd good && zip -q -X ../AGAIN.ZIP GAME.DOC GAME.TXT)
  text inner/PART1.TXT "First part of the inner archive"
  text inner/PART2.TXT "Second part of the inner archive"
  (cd inner && zip -q -X ../nested/INNER.ZIP PART1.TXT PART2.TXT)
  text nested/NESTED.TXT "Read me first: the parts are in INNER.ZIP"
  (cd nested && zip -q -X ../NESTED.ZIP NESTED.TXT INNER.ZIP)
  text arj/TOOL.TXT "A tool that arrived as an ARJ archive"
  text arj/TOOL.CFG "tool settings"
  (cd arj && arj a -y ../OLDTOOL.ARJ TOOL.TXT TOOL.CFG >/dev/null)
  mkdir arc lzh
  text arc/SLIDES.TXT "Slides of the last sysop meeting"
  (cd arc && arc aq ../SLIDES.ARC SLIDES.TXT >/dev/null)
  text lzh/SONG.TXT "Words of a song"
  text lzh/CHORDS.TXT "Chords of the same song"
  (cd lzh && lha aq ../MUSIC.LZH SONG.TXT CHORDS.TXT)
  # A damaged archive: the headers are intact, the compressed data is not.
  for i in $(seq 1 200); do echo "Report line $i of a long text that compresses well"; done >bad/REPORT.TXT
  (cd bad && zip -q -X ../BROKEN.ZIP REPORT.TXT)
  printf '\xde\xad\xbe\xef\xde\xad\xbe\xef' | dd of=BROKEN.ZIP bs=1 seek=60 conv=notrunc status=none
  text enc/SECRET.TXT "Nobody may read this"
  (cd enc && zip -q -X -P demo ../SECRET.ZIP SECRET.TXT)
  head -c 600 /dev/urandom >MYSTERY.DAT
)
upload() {  # upload SET NAME DESCRIPTION: the file into the set's source directory and list
  cp "$make/$2" "$demo/UP$1/$2"
  printf '%-12s %8d  %s  %s\r\n' "$2" "$(stat -c %s "$demo/UP$1/$2")" "$(date +%m-%d-%y)" "$3" \
    >>"$demo/UP$1.LST"
}
# Set 1 is processed before set 2, so the good archive is in the database by the time
# its files come again in set 2.
upload 1 GOODIES.ZIP "The demonstration game"
upload 1 OLDTOOL.ARJ "A tool packed with ARJ"
upload 1 NESTED.ZIP "An archive holding another archive"
upload 1 BROKEN.ZIP "A damaged archive"
upload 1 SLIDES.ARC "Slides packed with ARC"
upload 2 AGAIN.ZIP "The demonstration game once more"
upload 2 MYSTERY.DAT "A file of no known format"
upload 2 SECRET.ZIP "A password-protected archive"
upload 2 MUSIC.LZH "Songs packed with LHA"

# --- the run ---------------------------------------------------------------------------
echo "== krv2 -C${cfg} -MB -T0   (Batch mode, headless)"
set +e
(cd "$demo" && KRV_SCREEN=none ./krv2 "-C$cfg" -MB -T0 >"$demo/krv2.out" 2>"$demo/krv2.err")
errorlevel=$?
set -e
echo "   krv2 ended with errorlevel $errorlevel"
if [ -s "$demo/krv2.err" ]; then
  echo "   its error boxes and the archivers' complaints (krv2.err):"
  sed 's/^ */      /' "$demo/krv2.err"
fi

# --- per upload: result and place ----------------------------------------------------------
# name set result-word expected-place (relative to the demonstration directory)
expected=(
  "GOODIES.ZIP 1 Passed PUB1/GOODIES.ZIP"
  "OLDTOOL.ARJ 1 Passed PUB1/OLDTOOL.ZIP"
  "NESTED.ZIP 1 Passed PUB1/NESTED.ZIP"
  "BROKEN.ZIP 1 ERR BAD1/BROKEN.ERR"
  "SLIDES.ARC 1 Passed PUB1/SLIDES.ZIP"
  "AGAIN.ZIP 2 DUP deleted"
  "MYSTERY.DAT 2 UNK BAD2/MYSTERY.UNK"
  "SECRET.ZIP 2 ENC BAD2/SECRET.ENC"
  "MUSIC.LZH 2 Passed PUB2/MUSIC.ZIP"
)
log="$demo/KRV.LOG"
[ -f "$log" ] || : >"$log"
placeOf() {  # placeOf SET BASE: where a file of that base name is now, or "deleted"
  local found=""
  for dir in "PUB$1" "BAD$1" "UP$1"; do
    for f in "$demo/$dir/$2".*; do
      [ -e "$f" ] && found="$found $dir/$(basename "$f")"
    done
  done
  echo "${found# }" | grep . || echo deleted
}
echo
echo "== Uploads (set 1: UP1 -> PUB1 or BAD1, set 2: UP2 -> PUB2 or BAD2)"
printf '   %-12s %-4s %-44s %s\n' "Upload" "Set" "Result" "Now"
mismatches=0
for row in "${expected[@]}"; do
  read -r name set want place <<<"$row"
  base="${name%.*}"
  line="$(grep -a -F "'$name'" "$log" | grep -a -E 'FAILURE:|Processed successfully' | tail -1 || true)"
  line="${line//$'\r'/}"
  if [[ "$line" == *"Processed successfully"* ]]; then
    result="Passed"
  elif [[ "$line" == *FAILURE:* ]]; then
    result="$(sed -E "s/^ *FAILURE: (.*) '[^']*': *([A-Z]+)$/Failed: \1, \2/" <<<"$line")"
  else
    result="(no result line in the log)"
  fi
  now="$(placeOf "$set" "$base")"
  printf '   %-12s %-4s %-44s %s\n' "$name" "$set" "$result" "$now"
  case "$want" in  # the failure tag's reason text
    Passed) reason="Passed" ;;
    ERR) reason="Failed: Unpacking error" ;;
    DUP) reason="Failed: Duplication" ;;
    UNK) reason="Failed: Unknown format" ;;
    ENC) reason="Failed: Encrypted" ;;
  esac
  ok=1
  [[ "$result" == "$reason"* ]] || ok=0
  [ "$now" = "$place" ] || ok=0
  if [ $ok = 0 ]; then
    echo "      expected: $want, now at $place"
    mismatches=$((mismatches + 1))
  fi
done

echo
echo "== Description lists"
for f in UP1 PUB1 BAD1 UP2 PUB2 BAD2; do
  if [ -s "$demo/$f.LST" ]; then
    echo "   $f.LST:"
    tr -d '\r' <"$demo/$f.LST" | sed 's/^/      /'
  fi
done

echo
echo "== Archive comment of PUB1/GOODIES.ZIP (unzip -z)"
unzip -z "$demo/PUB1/GOODIES.ZIP" | tr -d '\r' | sed '1d; s/^/   /'

echo
echo "== Validating the duplication database"
set +e
"$demo/chkbase2" "-D${home}DATABASE.DB" "-I${home}DATABASE.IDX" "-L${home}KRV.LOG" | sed '/^$/d; s/^/   /'
verdict=${PIPESTATUS[0]}
set -e
echo "   chkbase2 ended with errorlevel $verdict; the database holds" \
  "$(( ($(stat -c %s "$demo/DATABASE.DB") - 4) / 10 )) file records"

echo
echo "== Disk log $log"
# The log is a DOS text file in code page 437; shown here in the terminal's UTF-8.
tr -d '\r' <"$log" | { iconv -f CP437 -t UTF-8 2>/dev/null || cat; } | sed 's/^/   /'

echo
if [ "$mismatches" -eq 0 ] && [ "$verdict" -eq 0 ]; then
  echo "Every upload ended as expected. The BBS stays in $demo${link:+ (configured as $link)}."
  exit 0
fi
echo "demo: $mismatches upload(s) did not end as expected; database verdict $verdict" >&2
exit 1
