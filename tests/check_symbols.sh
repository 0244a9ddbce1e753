#!/usr/bin/env bash
# Our shared libraries must not export the same symbol twice: a program loading both would
# bind every caller to one of them (a function of the same name and parameters but another
# return type crashes its callers in the other library).
#   check_symbols.sh LIB...   fails listing each symbol defined by more than one library
set -u
[ "$#" -gt 0 ] || { echo "no libraries given" >&2; exit 2; }
dupes=$(for lib in "$@"; do
  nm -D --defined-only "$lib" | awk -v lib="$(basename "$lib")" '$2 ~ /^[TDBR]$/ {print $3, lib}' | sort -u
done | awk '$1 !~ /^(_end|_edata|__bss_start|_init|_fini)$/ && $1 !~ /^_ZT[VIS]/ {n[$1]++; l[$1] = l[$1] " " $2}
            END {for (s in n) if (n[s] > 1) print s ":" l[s]}')
if [ -n "$dupes" ]; then
  echo "symbols exported by more than one library:"
  echo "$dupes" | c++filt
  exit 1
fi
