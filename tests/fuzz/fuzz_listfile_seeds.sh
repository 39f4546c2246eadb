#!/usr/bin/env bash
# Fills the corpus directory $1 with list files as sysops write them.
set -euo pipefail
corpus="$1"
mkdir -p "$corpus"
printf '; privileged files\r\nSYSOP*.ZIP\r\n\r\n  *.NFO\t\r\n' > "$corpus/seed_dos.lst"
printf 'readme.txt\n*?Z\nA*B\n' > "$corpus/seed_unix.lst"
{ printf ';'; head -c 200 /dev/zero | tr '\0' 'x'; printf '\nLAST'; } > "$corpus/seed_long.lst"
printf 'AB\0CD\nEF\x1a' > "$corpus/seed_nul.lst"
