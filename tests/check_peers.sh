#!/usr/bin/env bash
# The test peers' registry of one CTest run (see tests/support/opcua_peer.h) and its trap
# roots (tests/support/test_env.h).
#   check_peers.sh setup DIR [TRAPS]   empties the registry (and the trap folders of ended
#                              processes) before the run
#   check_peers.sh check DIR [TRAPS]   after the run: fails when a peer's file is left (its
#                              fixture did not end it); a peer still running is killed, its
#                              folder (logs, keys) removed. Only processes whose environment
#                              carries ORVA_TEST_PEER_DIR=DIR are touched. Fails too when a
#                              test wrote into the trap roots (home, config, data root, local
#                              data) or left anything in the trap temp folder; those are listed
#                              and removed.
set -u
mode=${1:?setup or check}
dir=${2:?registry folder}
traps=${3:-}
# One trap folder per test process (its pid); a process still running is not of this run.
check_traps() {
  [ -n "$traps" ] && [ -d "$traps" ] || return 0
  local found=0 folder pid sub entry
  for folder in "$traps"/*/; do
    pid=$(basename "$folder")
    case "$pid" in *[!0-9]*|'') continue ;; esac
    [ -d "/proc/$pid" ] && continue
    for sub in home config programdata local tmp; do
      [ -d "$folder$sub" ] || continue
      while IFS= read -r -d '' entry; do
        [ $found -eq 0 ] && echo "written outside the tests' own roots:"
        echo "  ${entry#"$folder"}"
        found=1
      done < <(find "$folder$sub" -mindepth 1 -maxdepth 4 -print0 | sort -z)
    done
    rm -rf -- "$folder"
  done
  return $found
}
case "$mode" in
setup)
  rm -rf "$dir" && mkdir -p "$dir"
  [ -z "$traps" ] || { mkdir -p "$traps" && { check_traps >/dev/null || true; }; }
  ;;
check)
  trap_failed=0
  check_traps || trap_failed=1
  [ -d "$dir" ] || exit $trap_failed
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
  [ $trap_failed -eq 0 ] || failed=1
  exit $failed
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
