#!/usr/bin/env bash
# Sets up, builds and runs the main job. Until the demonstration BBS exists this shows
# the validation utility's syntax screen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
"$root/build/bin/chkbase2" || true
