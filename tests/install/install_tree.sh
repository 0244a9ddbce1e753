#!/usr/bin/env bash
# Installs the build into <build>/install with a fresh release key (the private half is
# thrown away): install_tree.sh <build folder>
set -euo pipefail
build="$1"
prefix="$build/install"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
# The raw 32-byte public key is the last 32 bytes of its DER form.
ORVA_RELEASE_PUBLIC_KEY_B64="$(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)"
export ORVA_RELEASE_PUBLIC_KEY_B64
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
echo "installed into $prefix"
