#!/usr/bin/env bash
# Fills the corpus directory $1 with drop files as a node writes them.
set -euo pipefail
corpus="$1"
mkdir -p "$corpus"
{
  printf '%-11sY%-6s%-5s' '' '' '14400'
  printf '%-57s.DEU%-25s  ' '' 'JOHN Q PUBLIC'
  printf '\x03%-13s2  1%-13s\x07\x00' '' ''
  printf '%-14s\x2c\x01' ''
} > "$corpus/seed_pcboard.sys"
for i in $(seq 1 52); do
  case $i in
    1) printf 'COM1:\r\n' ;; 2) printf '28800\r\n' ;; 4) printf '3\r\n' ;;
    10) printf 'JOHN Q PUBLIC\r\n' ;; 20) printf 'GR\r\n' ;; 24) printf '12\r\n' ;;
    39) printf 'Y\r\n' ;; *) printf 'x%d\r\n' "$i" ;;
  esac
done > "$corpus/seed_door.sys"
