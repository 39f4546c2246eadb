#!/usr/bin/env bash
# Sets up, builds and runs the demonstration BBS: krv2 processes a handful of uploads
# made on the spot, then the results, the disk log and the database verdict are shown.
#
#   scripts/demo.sh [DEMODIR]      (default ./demo-bbs, made afresh on each run)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/scripts/demo_bbs.sh" "$root/build/bin" "${1:-$PWD/demo-bbs}"
