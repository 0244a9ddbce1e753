#!/usr/bin/env bash
# The test peers' registry of one CTest run (see tests/support/opcua_peer.h).
#   check_peers.sh setup DIR   empties the registry before the run
#   check_peers.sh check DIR   after the run: fails when a peer's file is left (its fixture
#                              did not end it); a peer still running is killed, its folder
#                              (logs, keys) removed. Only processes whose environment
#                              carries ORVA_TEST_PEER_DIR=DIR are touched.
set -u
mode=${1:?setup or check}
dir=${2:?registry folder}
case "$mode" in
setup)
  rm -rf "$dir" && mkdir -p "$dir"
  ;;
check)
  [ -d "$dir" ] || exit 0
  ours() { [ -r "/proc/$1/environ" ] && tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF "ORVA_TEST_PEER_DIR=$dir"; }
  failed=0
  for f in "$dir"/*; do
    [ -f "$f" ] || continue
    pid=$(basename "$f")
    case "$pid" in *[!0-9]*|'') continue ;; esac
    # A peer whose test process just ended gets SIGKILL from the kernel: give it a moment.
    for _ in 1 2 3 4 5 6 7 8 9 10; do ours "$pid" || break; sleep 0.2; done
    if ours "$pid"; then
      echo "test peer $pid is still running (ended now)"
      kill -KILL "$pid" 2>/dev/null
    else
      echo "test peer $pid was not ended by its fixture"
    fi
    folder=$(head -n 1 "$f")
    # Only a peer's own folder (it holds the peer's first log) is removed.
    case "$folder" in
    /*) if [ -f "$folder/server1.log" ]; then rm -rf -- "$folder" && echo "  removed its folder $folder"; fi ;;
    esac
    rm -f -- "$f"
    failed=1
  done
  exit $failed
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
