#!/usr/bin/env bash
# Installs what is missing, builds Varnelo and runs every test.
#   ./test.sh              build in build/ and run the tests
#   ./test.sh --sanitize   the same under AddressSanitizer and UBSan, in build-asan/
#   ./test.sh --fuzz SECS  build the libFuzzer targets with clang and run each for SECS seconds
#   ./test.sh --all        all three (what CI runs)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

jobs=$(nproc)

plain() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
    cmake --build build -j"$jobs"
    ctest --test-dir build --output-on-failure -j"$jobs"
}

sanitize() {
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNELO_SANITIZE=ON
    cmake --build build-asan -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j"$jobs"
}

fuzz() {
    local seconds=$1
    ensure_packages $FUZZ_PACKAGES
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELO_FUZZ=ON
    cmake --build build-fuzz -j"$jobs"
    local target name
    for target in build-fuzz/fuzz/fuzz_*; do
        [ -f "$target" ] && [ -x "$target" ] || continue
        name=${target##*/fuzz_}
        mkdir -p "build-fuzz/corpus/$name"
        echo "== fuzzing $name for ${seconds}s"
        ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 "build-fuzz/corpus/$name" "fuzz/corpus/$name"
    done
}

ensure_packages $BUILD_PACKAGES $TEST_PACKAGES
case "${1:-}" in
    "") plain ;;
    --sanitize) sanitize ;;
    --fuzz) fuzz "${2:-60}" ;;
    --all) plain; sanitize; fuzz "${2:-60}" ;;
    *) echo "usage: $0 [--sanitize | --fuzz SECONDS | --all]" >&2; exit 2 ;;
esac
