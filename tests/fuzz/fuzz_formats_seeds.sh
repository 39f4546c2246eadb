#!/usr/bin/env bash
# Fills the corpus directory $1 with small archives made by the real archivers, and
# with a program image carrying a self-extractor signature.
set -euo pipefail
corpus="$1"
mkdir -p "$corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'hello world\n' > a.txt
seq 1 300 > numbers.txt
printf 'MZ' > tiny.exe
mkdir -p sub && printf 'inner\n' > sub/inner.doc
run() { "$@" >/dev/null 2>&1 || true; }
if command -v zip >/dev/null; then
  run zip -q seed.zip a.txt numbers.txt tiny.exe
  run zip -q -0 -r seed_stored.zip a.txt sub
  run zip -q -P secret seed_enc.zip a.txt
fi
if command -v arj >/dev/null; then
  run arj a seed.arj a.txt numbers.txt tiny.exe
  run arj a -gsecret seed_garbled.arj a.txt
fi
command -v arc >/dev/null && run arc a seed.arc a.txt numbers.txt
command -v lha >/dev/null && run lha a seed.lzh a.txt
# A program with an ARJ self-extractor's mark at offset 30.
{ printf 'MZ'; head -c 28 /dev/zero; printf 'aRJsfX'; head -c 200 /dev/zero; } > seed_sfx.exe
for f in seed*; do cp "$f" "$corpus/$f"; done
