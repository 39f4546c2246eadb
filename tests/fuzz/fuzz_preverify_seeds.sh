#!/usr/bin/env bash
# Fills the corpus directory $1 with listings as callers upload them.
set -euo pipefail
corpus="$1"
mkdir -p "$corpus"
printf 'ARJ 2.41a\r\n\r\nFilename       Original Packed Ratio DateTime modified CRC-32   Attr\r\n------------ ---------- ---------- ----- ----------------- -------- ----\r\nREADME.TXT         1234      567 0.459 97-12-31 12:00:00 1A2B3C4D A--W B 1\r\n------------ ---------- ---------- -----\r\n' > "$corpus/seed_arj.krv"
printf '\r\nPKUNZIP (R)    FAST!\r\n Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n ------  ------   ----- -----   ----    ----    ------  ----  ----\r\n   1234  DeflatN    567  55%%  12-31-97  12:00  1a2b3c4d --w-  DOCS/README.TXT\r\n ------\r\n' > "$corpus/seed_pkunzip.krv"
