#!/usr/bin/env bash
# Sets up a Debian 12 machine for the project and builds, runs or tests it.
#   tools/dev.sh run            install what is missing, build, start the application
#   tools/dev.sh test           install what is missing, build, run every test
#   tools/dev.sh test-sanitize  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   tools/dev.sh fuzz [SECONDS] build the libFuzzer targets (clang, sanitizers) and run each for
#                               SECONDS (default 60), seeded from ../shared/samples and the
#                               tests' fixture builders; a crash stops the run with its input
#                               saved under build-fuzz/artifacts/
#   tools/dev.sh deps           only install what is missing (Debian packages)
#   tools/dev.sh test-windows   cross-build for Windows (MinGW-w64; the dependencies are built
#                               from Debian's sources when missing) and run every test under Wine,
#                               then every test program whole, twice, under Wine's heap checks
#   tools/dev.sh package-windows  the folder a Windows user runs, as build-windows/sonobrix-windows.zip
#   tools/dev.sh pack-deps DIR  the Windows dependency prefix as DIR/sonobrix-win-prefix.tar.xz, the
#                               archive from which a new machine seeds it
# Only the Windows commands change the apt sources (deb-src entries, for Debian's source packages).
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

# ---- Windows: MinGW-w64 cross-build, run under Wine ----
export SONOBRIX_WIN_PREFIX=${SONOBRIX_WIN_PREFIX:-${SONOBRIX_WIN_CACHE:-/var/cache/sonobrix-win}/prefix}
export SONOBRIX_WINEPREFIX=${SONOBRIX_WINEPREFIX:-$HOME/.wine-sonobrix}
WIN_BUILD=build-windows
WINE_RUN=tools/windows/wine-run.sh

windows_build() {
  bash tools/windows/build-deps.sh
  bash tools/windows/wine-prefix.sh
  build "$WIN_BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/windows/mingw-w64-x86_64.cmake"
}

# The DLLs a program or DLL needs, recursively, that are not Windows' own: each is looked for in
# the prefix's bin; a name found nowhere stops the packaging.
windows_dll_closure() {  # files...
  local -A seen=()
  local queue=("$@") f dll
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}; queue=("${queue[@]:1}")
    for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
      local key=${dll,,}
      [ -n "${seen[$key]:-}" ] && continue
      seen[$key]=1
      local found
      found=$(find "$SONOBRIX_WIN_PREFIX/bin" -maxdepth 1 -iname "$dll" | head -n 1)
      if [ -n "$found" ]; then
        echo "$found"
        queue+=("$found")
      elif ! windows_system_dll "$key"; then
        echo "missing DLL: $dll (needed by $(basename "$f"))" >&2
        return 1
      fi
    done
  done
}

# Windows' own DLLs (and the API sets): present on every system, never shipped.
windows_system_dll() {
  case $1 in
    api-ms-win-*|ext-ms-win-*) return 0 ;;
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|comdlg32.dll|\
    comctl32.dll|ws2_32.dll|winmm.dll|imm32.dll|uxtheme.dll|dwmapi.dll|version.dll|netapi32.dll|\
    userenv.dll|shlwapi.dll|msvcrt.dll|mpr.dll|setupapi.dll|wtsapi32.dll|d3d9.dll|d3d11.dll|\
    dxgi.dll|dwrite.dll|d2d1.dll|bcrypt.dll|crypt32.dll|secur32.dll|iphlpapi.dll|winspool.drv|\
    authz.dll|psapi.dll|shcore.dll|ntdll.dll|rpcrt4.dll|wsock32.dll|opengl32.dll|dnsapi.dll|\
    cfgmgr32.dll|dbghelp.dll|usp10.dll|msimg32.dll|gdiplus.dll) return 0 ;;
  esac
  return 1
}

windows_package() {
  local dir=$WIN_BUILD/sonobrix-windows
  rm -rf "$dir" "$dir.zip"
  # Qt looks for its plugins in these folders beside the program (the program's folder is on its
  # plugin path), so no qt.conf is needed. Without the style plugin Qt falls back to its old
  # "Windows" style instead of the system's look.
  mkdir -p "$dir/platforms" "$dir/imageformats" "$dir/styles"
  cp "$WIN_BUILD/sonobrix.exe" resources/icon.ico resources/Logo_Blue_Green_small.png "$dir/"
  cp "$SONOBRIX_WIN_PREFIX/plugins/platforms/qwindows.dll" "$dir/platforms/"
  cp "$SONOBRIX_WIN_PREFIX"/plugins/imageformats/*.dll "$dir/imageformats/"
  cp "$SONOBRIX_WIN_PREFIX/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
  # The manual is laid out by a host tool: the native build's PDF.
  install_deps
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(jobs)" --target manual/Sonobrix_manual.pdf
  cp build/manual/Sonobrix_manual.pdf "$dir/"
  local dlls
  dlls=$(windows_dll_closure "$dir/sonobrix.exe" "$dir"/platforms/*.dll "$dir"/imageformats/*.dll \
    "$dir"/styles/*.dll) || exit 1
  # shellcheck disable=SC2086
  cp $dlls "$dir/"
  # Debug information is of no use to the user and is more than half of the size.
  find "$dir" -iname '*.exe' -o -iname '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
  (cd "$WIN_BUILD" && rm -f sonobrix-windows.zip && zip -qr sonobrix-windows.zip sonobrix-windows)
  echo "$WIN_BUILD/sonobrix-windows.zip: $(ls "$dir" | wc -l) entries at the top, $(du -sh "$dir" | cut -f1)"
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
  test-windows)
    windows_build
    # Every test under Wine, offscreen (ctest runs them through the toolchain's emulator).
    (cd "$WIN_BUILD" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(jobs)" --timeout 600)
    # Then each test program whole, as the program lives: many threads end in one process.
    bash tools/windows/whole-runs.sh "$WIN_BUILD" 2 "$(jobs)" test_preview_pane=8
    ;;
  package-windows)
    windows_build
    windows_package
    ;;
  pack-deps)
    out=${2:?usage: tools/dev.sh pack-deps DIR}
    # Brought up to date first, so that the archive holds what the recipes make now.
    bash tools/windows/build-deps.sh
    mkdir -p "$out"
    tar -C "$SONOBRIX_WIN_PREFIX" -cf - . | xz -T0 -6 >"$out/sonobrix-win-prefix.tar.xz.part"
    mv "$out/sonobrix-win-prefix.tar.xz.part" "$out/sonobrix-win-prefix.tar.xz"
    echo "$out/sonobrix-win-prefix.tar.xz: $(du -h "$out/sonobrix-win-prefix.tar.xz" | cut -f1)"
    ;;
  *)
    echo "usage: tools/dev.sh run|test|test-sanitize|fuzz [SECONDS]|deps|test-windows|package-windows|pack-deps DIR" >&2
    exit 2
    ;;
esac
