#!/usr/bin/env bash
# Sets up, builds and runs the demonstration BBS: krv2 processes a handful of uploads
# made on the spot, then the results, the disk log and the database verdict are shown.
#
#   scripts/demo.sh [DEMODIR]      (default ./demo-bbs, made afresh on each run)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" --demo
# The programs alone: no tests, no benchmarks, so no test packages. A build directory
# configured before keeps its own settings (a developer's, with the tests).
options=()
if [ ! -f "$root/build/CMakeCache.txt" ]; then options=(-DKRV_TESTS=OFF -DKRV_BENCH=OFF); fi
"$root/scripts/build.sh" "$root/build" "${options[@]}"
exec "$root/scripts/demo_bbs.sh" "$root/build/bin" "${1:-$PWD/demo-bbs}"
