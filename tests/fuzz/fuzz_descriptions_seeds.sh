#!/usr/bin/env bash
# Fills the corpus directory $1 with description files, list lines and template lines.
set -euo pipefail
corpus="$1"
mkdir -p "$corpus"
printf '\x01\x0aThe best game\r\nof the year\r\n' > "$corpus/diz_plain"
printf '\x80\x0aVendor: x\r\n   Product Description: A tool\r\n                        more\r\n\r\n' > "$corpus/vendinfo"
printf '\x03\x05GAME.ZIP         1234  01-02-93  A game\r\n                               | Uploaded by X\r\nOTHER.ZIP  1  01-02-93  b\r\n' > "$corpus/list"
printf '\x0c\x0a@X1F@FILENAME@ @POS:20@ @->0510 {FMT} @USER@@USER@ @GSCOL@\r\n' > "$corpus/template"
printf '\x01\x02\x1b[2J\x00\r\x1a\xc9\xcd\xbb --- === |||\n' > "$corpus/hostile"
