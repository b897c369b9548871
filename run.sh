#!/usr/bin/env bash
# Installs what is missing, builds Varnelo, prepares the demo application directory demo/ and
# starts the program from it. Without a display it shows what the demo holds and exits.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

ensure_packages $BUILD_PACKAGES
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target varnelo varneloctl

# The program keeps its files beside its executable, so the demo gets its own copies.
demo="$PWD/demo"
mkdir -p "$demo"
cp build/src/ui/varnelo build/src/cli/varneloctl "$demo/"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: not starting the window."
    echo "The demo lives in $demo"
    echo "Jobs (varneloctl jobs --dir $demo):"
    "$demo/varneloctl" jobs --dir "$demo"
    echo "History (varneloctl history --dir $demo):"
    "$demo/varneloctl" history --dir "$demo"
    exit 0
fi
exec "$demo/varnelo"
