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
  # Today's forms: data descriptors (written to a pipe), ZIP64, a member read from a pipe.
  zip -q - a.txt numbers.txt 2>/dev/null | cat > seed_streamed.zip || true
  run zip -q -fz seed_zip64.zip a.txt numbers.txt
  cat numbers.txt | zip -q - - 2>/dev/null | cat > seed_stdin.zip || true
fi
for seven in 7zz 7z; do
  if command -v "$seven" >/dev/null; then
    run "$seven" a -tzip -bd seed_7zip.zip a.txt sub
    "$seven" a -tzip -bd -so x.zip a.txt numbers.txt 2>/dev/null | cat > seed_7zip_pipe.zip || true
    break
  fi
done
if command -v python3 >/dev/null; then
  run python3 -c "
import io, zipfile
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open('seed_python_pipe.zip', 'wb') as f:
    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z:
        z.write('a.txt'); z.write('numbers.txt')
"
fi
if command -v arj >/dev/null; then
  run arj a seed.arj a.txt numbers.txt tiny.exe
  run arj a -gsecret seed_garbled.arj a.txt
  mkdir -p sub/empty
  run arj a -r -a1 seed_dirs.arj a.txt sub
fi
if command -v arc >/dev/null; then
  run arc a seed.arc a.txt numbers.txt
  # Bytes after the end mark.
  if [ -f seed.arc ]; then
    { cat seed.arc; printf '\032\010JUNK.TXT\0\0\0\0\0\377\377\377\177 tail'; } > seed_arc_tail.arc
  fi
fi
command -v lha >/dev/null && run lha a seed.lzh a.txt
# A program with an ARJ self-extractor's mark at offset 30.
{ printf 'MZ'; head -c 28 /dev/zero; printf 'aRJsfX'; head -c 200 /dev/zero; } > seed_sfx.exe
for f in seed*; do cp "$f" "$corpus/$f"; done
