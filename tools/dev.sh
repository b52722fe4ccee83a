#!/usr/bin/env bash
# Sets up a Debian 12 machine for the project and builds, runs or tests it.
#   tools/dev.sh run            install what is missing, build, start the application
#   tools/dev.sh test           install what is missing, build, run every test
#   tools/dev.sh test-sanitize  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   tools/dev.sh fuzz [SECONDS] build the libFuzzer targets (clang, sanitizers) and run each for
#                               SECONDS (default 60), seeded from ../shared/samples and the
#                               tests' fixture builders; a crash stops the run with its input
#                               saved under build-fuzz/artifacts/
#   tools/dev.sh deps           only install what is missing
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libdcmtk-dev libopenjp2-7-dev libjpeg62-turbo-dev libopencv-dev libzip-dev
  libgtest-dev libgmock-dev
  xvfb xauth fonts-dejavu-core
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

build() {  # build folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

run_tests() {  # build folder
  (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(jobs)" --timeout 600)
}

case "${1:-}" in
  deps) install_deps ;;
  run)
    install_deps
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cd build
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found: starting the application on a virtual screen (Xvfb)."
      exec xvfb-run -a -s "-screen 0 1600x900x24" ./sonobrix
    fi
    exec ./sonobrix
    ;;
  test)
    install_deps
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_tests build
    ;;
  test-sanitize)
    install_deps
    build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSONOBRIX_SANITIZE=ON
    # Qt and fontconfig keep caches for the life of the process; leaks are not what this run looks for.
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-sanitize
    ;;
  fuzz)
    PACKAGES+=(clang)
    install_deps
    seconds=${2:-60}
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DSONOBRIX_FUZZ=ON -DSONOBRIX_TESTS=OFF >/dev/null
    cmake --build build-fuzz -j "$(jobs)" --target fuzz_header fuzz_frames fuzz_convert fuzz_settings fuzz_write_seeds
    # Corpora live in a temporary folder: neither the samples nor what the fuzzer finds enter the tree.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    build-fuzz/fuzz/fuzz_write_seeds "$work/seeds"
    mkdir -p build-fuzz/artifacts
    for target in header frames convert settings; do
      corpus="$work/$target"
      mkdir -p "$corpus"
      if [ "$target" = settings ]; then
        cp "$work"/seeds/settings/* "$corpus"/
      else
        cp "$work"/seeds/files/* "$corpus"/
        [ "$target" = frames ] && cp "$work"/seeds/frames/* "$corpus"/
        if [ -d ../shared/samples ]; then cp ../shared/samples/*.dcm "$corpus"/ 2>/dev/null || true; fi
      fi
      echo "== fuzz_$target: $seconds s"
      log="$work/$target.log"
      if ! build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=65536 -timeout=30 \
        -rss_limit_mb=2560 -dict="fuzz/$([ "$target" = settings ] && echo settings || echo dicom).dict" \
        -artifact_prefix="build-fuzz/artifacts/$target-" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "fuzz_$target failed: its input is in build-fuzz/artifacts/" >&2
        exit 1
      fi
      grep -e '^Done ' -e '^stat::number_of_executed_units' -e '^stat::peak_rss_mb' "$log" || true
    done
    ;;
  *)
    echo "usage: tools/dev.sh run|test|test-sanitize|fuzz [SECONDS]|deps" >&2
    exit 2
    ;;
esac
