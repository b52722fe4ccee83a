#!/usr/bin/env bash
# Cross-builds the Windows dependencies from Debian's own source packages, at the versions the
# Linux build uses (the source versions of the -dev packages Debian serves now), into a prefix
# outside the project tree:
#   SONOBRIX_WIN_CACHE   cache folder (default /var/cache/sonobrix-win): sources, build trees, log
#   SONOBRIX_WIN_PREFIX  the prefix (default $SONOBRIX_WIN_CACHE/prefix)
#   SONOBRIX_WIN_JOBS    parallel jobs (default: the number of cores, at most 6)
#   SONOBRIX_WIN_ONLY    build only these packages (names as in ORDER below, space-separated)
#   SONOBRIX_WIN_BUILD_ROOT  where the build trees go (default $SONOBRIX_WIN_CACHE/build)
#   SONOBRIX_WIN_ARCHIVE the prefix as tar.xz (tools/dev.sh pack-deps), unpacked when the prefix
#                        has no stamps (default ../shared/deps/sonobrix-win-prefix.tar.xz)
#   SONOBRIX_WIN_VERSIONS  "package=version ..." to build these versions instead of the served ones
# A package is built once: its stamp in the prefix holds a key made of its Debian version, the
# hash of this script's steps for it, the toolchain's hash and the keys of the packages it is
# built against. A run
# with every key in place does nothing; after a failure the next run resumes where it stopped.
# Qt (Core, Gui, Widgets, the windows and offscreen platform plugins, PNG and ICO) is built with
# Debian's Linux Qt of the same version as host tools (QT_HOST_PATH=/usr).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${SONOBRIX_WIN_CACHE:-/var/cache/sonobrix-win}
prefix=${SONOBRIX_WIN_PREFIX:-$cache/prefix}
export SONOBRIX_WIN_PREFIX=$prefix
cores=$(nproc 2>/dev/null || echo 2)
jobs=${SONOBRIX_WIN_JOBS:-$((cores < 6 ? cores : 6))}
toolchain=$here/mingw-w64-x86_64.cmake
log=$cache/build-deps.log
build_root=${SONOBRIX_WIN_BUILD_ROOT:-$cache/build}
# shellcheck source=../deps-common.sh
source "$here/../deps-common.sh"

# Each source package and the -dev package of Debian 12 built from it: the version to cross-build
# is the source version of that -dev package as apt resolves it now, the one the Linux build is
# installed at. Debian serves only the newest version of a package once a fix is published.
declare -A DEV_PACKAGE=(
  [zlib]=zlib1g-dev
  [libjpeg-turbo]=libjpeg62-turbo-dev
  [openjpeg2]=libopenjp2-7-dev
  [libzip]=libzip-dev
  [googletest]=libgtest-dev
  [qt6-base]=qt6-base-dev
  [dcmtk]=libdcmtk-dev
  [opencv]=libopencv-dev
)
declare -A VERSION=()
ORDER=(zlib libjpeg-turbo openjpeg2 libzip googletest qt6-base dcmtk opencv)
declare -A DEPS=([libzip]=zlib [dcmtk]=zlib [opencv]=zlib)

HOST_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 dpkg-dev cmake ninja-build pkg-config nasm xz-utils
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev
)

cmake_build() {  # source folder, build folder, cmake arguments...
  local src=$1 bld=$2; shift 2
  rm -rf "$bld"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$src" -B "$bld" -G Ninja -Wno-dev "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >>"$log" 2>&1 || return 1
  cmake --build "$bld" -j "$jobs" >>"$log" 2>&1 || return 1
  cmake --install "$bld" >>"$log" 2>&1
}

build_zlib() {
  # Debian's tarball leaves out win32/, whose version resource the MinGW build compiles.
  mkdir -p "$1/win32"
  [ -s "$1/win32/zlib1.rc" ] || printf '1 VERSIONINFO\nFILEVERSION 1,2,13,0\nBEGIN\nEND\n' >"$1/win32/zlib1.rc"
  cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=ON
}

build_libjpeg-turbo() {
  # The jpeg62 interface (the default), as Debian's libjpeg62-turbo.
  cmake_build "$1" "$2" -DENABLE_SHARED=ON -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF
}

build_openjpeg2() {
  cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF
}

build_libzip() {
  cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_googletest() {
  cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_qt6-base() {
  # Debian's tarball has no wintab (tablet events off). The DirectWrite font database is built
  # only with Direct2D, which MinGW cannot build; the platform plugin refers to it whenever
  # DirectWrite 3 is found, so it gets the same condition.
  local f=$1/src/plugins/platforms/windows/qwindowsintegration.cpp
  grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$f" ||
    sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$f"
  # Without OpenGL (the program draws none) the window's software-GL check has nothing to ask.
  f=$1/src/plugins/platforms/windows/qwindowswindow.cpp
  grep -q 'QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)' "$f" ||
    sed -i '/^static inline bool isSoftwareGl/,/^}/ s/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$f"
  cmake_build "$1" "$2" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_testlib=OFF \
    -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_png=ON -DFEATURE_ico=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_sql=OFF -DFEATURE_glib=OFF -DFEATURE_icu=OFF
}

build_dcmtk() {
  # Static, only the modules the program links. Wide-character file names, since the program
  # hands DCMTK wchar_t paths on Windows. Its configure checks run under Wine and need the C++
  # runtime: the prefix's bin, where it has been copied. DCMTK names it in the registry of a Wine
  # prefix of its own, which its checks do not see; WINEPATH reaches them. The dictionary is built
  # in, since no dictionary file of the build machine exists where the program runs; Debian's
  # patches install the dictionary files to CMAKE_INSTALL_DATADIC, which must be given.
  local rt
  rt=$(winepath -w "$prefix/bin" 2>/dev/null | tr -d '\r')
  WINEPATH="$prefix/bin" cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=OFF -DBUILD_APPS=OFF -DBUILD_TESTING=OFF \
    -DDCMTK_MODULES="ofstd;oflog;dcmdata;dcmimgle;dcmimage;dcmjpeg;dcmjpls" \
    -DDCMTK_WIDE_CHAR_FILE_IO_FUNCTIONS=ON -DDCMTK_ENABLE_CXX11=ON \
    -DDCMTK_WITH_ZLIB=ON -DDCMTK_WITH_OPENSSL=OFF -DDCMTK_WITH_PNG=OFF -DDCMTK_WITH_TIFF=OFF \
    -DDCMTK_WITH_XML=OFF -DDCMTK_WITH_ICONV=OFF -DDCMTK_WITH_ICU=OFF -DDCMTK_WITH_SNDFILE=OFF \
    -DDCMTK_WITH_WRAP=OFF -DDCMTK_WITH_OPENJPEG=OFF -DDCMTK_WITH_DOXYGEN=OFF \
    -DDCMTK_WITH_STDLIBC_ICONV=OFF -DDCMTK_ENABLE_PRIVATE_TAGS=ON \
    -DDCMTK_DEFAULT_DICT=builtin -DCMAKE_INSTALL_DATADIC=share/dcmtk \
    -DWINE_CPP_RUNTIME="$rt" -DDCMTK_WINEPREFIX="$2-wineprefix"
}

build_opencv() {
  cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=OFF -DBUILD_LIST=core,imgproc \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
    -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF \
    -DBUILD_ZLIB=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_EIGEN=OFF \
    -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_QUIRC=OFF -DWITH_FFMPEG=OFF \
    -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_JPEG=OFF -DWITH_PNG=OFF \
    -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF \
    -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF \
    -DWITH_IMGCODEC_PFM=OFF -DWITH_DIRECTX=OFF -DWITH_WIN32UI=OFF -DWITH_VTK=OFF \
    -DWITH_CAROTENE=OFF -DWITH_OPENMP=OFF -DBUILD_WITH_STATIC_CRT=OFF \
    -DCV_TRACE=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF -DOPENCV_BIN_INSTALL_PATH=bin \
    -DOPENCV_LIB_INSTALL_PATH=lib -DOPENCV_LIB_ARCHIVE_INSTALL_PATH=lib \
    -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_3P_LIB_INSTALL_PATH=lib
}

# A package's key: its version, its own recipe, the shared steps, the toolchain and its dependencies'
# keys; so a change to one recipe rebuilds that package and what is built against it, no more.
declare -A KEY
common_hash=$( (declare -f fetch cmake_build; cat "$toolchain") | sha256sum | cut -c1-16)

# The versions apt would install of binary packages, as source versions ("Source: name (version)"
# for a binary-only rebuild): one "package version" line for each package apt knows.
served_source_versions() {  # binary packages...
  apt-cache show --no-all-versions "$@" 2>/dev/null |
    awk '/^Package:/ { p = $2; v = ""; w = "" } /^Source:/ && /\(/ { v = $3; gsub(/[()]/, "", v) }
         /^Version:/ { w = $2 } /^$/ && p != "" { print p, (v != "" ? v : w); p = "" }
         END { if (p != "") print p, (v != "" ? v : w) }'
}

resolve_versions() {
  local p v missing=() served
  served=$(served_source_versions "${DEV_PACKAGE[@]}")
  for p in "${ORDER[@]}"; do
    v=$(awk -v p="${DEV_PACKAGE[$p]}" '$1 == p { print $2; exit }' <<<"$served")
    [ -n "$v" ] || missing+=("$p")
    VERSION[$p]=$v
  done
  if [ ${#missing[@]} -gt 0 ] && [ -z "${resolve_retried:-}" ]; then
    resolve_retried=1
    as_root apt-get update -qq
    resolve_versions
    return
  fi
  for p in "${missing[@]}"; do
    echo "build-deps: apt knows no version of ${DEV_PACKAGE[$p]} (for $p)" >&2
  done
  [ ${#missing[@]} -eq 0 ] || exit 1
  local pin
  for pin in ${SONOBRIX_WIN_VERSIONS:-}; do
    p=${pin%%=*}
    [ -n "${DEV_PACKAGE[$p]:-}" ] || { echo "build-deps: no package $p (SONOBRIX_WIN_VERSIONS)" >&2; exit 1; }
    VERSION[$p]=${pin#*=}
  done
}

# Qt's host tools (moc, rcc, the build's CMake files) come from the Linux Qt: a Windows Qt of
# another version does not build against them.
check_host_qt() {
  local host
  host=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null || true)
  if [ "$host" != "${VERSION[qt6-base]}" ]; then
    echo "build-deps: qt6-base to cross-build is ${VERSION[qt6-base]} but the host's Qt (qt6-base-dev) is ${host:-not installed}; install qt6-base-dev at the same version (apt-get install qt6-base-dev) and run again" >&2
    exit 1
  fi
}

# The source versions Debian's source archive lists for a package, newest first.
listed_versions() {  # source package
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u |
    while read -r v; do echo "$v"; done | sort -r -V
}

download_source() {  # package, version
  mkdir -p "$cache/src"
  (cd "$cache/src" && apt-get source --download-only "$1=$2" >>"$log" 2>&1)
}

# Settles the version of every package still to build, in build order: the one resolved above if
# the source archive gives it. A mirror may list a version whose files it no longer (or not yet)
# has; then the newest version it does give is taken, and said. A version asked for by name is
# never replaced.
settle_versions() {
  local p q v listed pinned
  for p in "${ORDER[@]}"; do
    for q in "${ORDER[@]}"; do KEY[$q]=$(key_of "$q"); done
    [ -z "${SONOBRIX_WIN_ONLY:-}" ] || [[ " $SONOBRIX_WIN_ONLY " == *" $p "* ]] || continue
    done_already "$p" && continue
    listed=$(listed_versions "$p")
    pinned=0; [[ " ${SONOBRIX_WIN_VERSIONS:-} " == *" $p="* ]] && pinned=1
    if ! grep -qxF -- "${VERSION[$p]}" <<<"$listed"; then
      echo "build-deps: Debian does not serve $p ${VERSION[$p]} (it serves: $(echo $listed))" >&2
      exit 1
    fi
    download_source "$p" "${VERSION[$p]}" && continue
    if [ "$pinned" = 1 ]; then
      echo "build-deps: Debian's source archive lists $p ${VERSION[$p]} but does not give its files" >&2
      exit 1
    fi
    local wanted=${VERSION[$p]} taken=
    for v in $listed; do
      [ "$v" != "$wanted" ] || continue
      VERSION[$p]=$v; KEY[$p]=$(key_of "$p")
      if done_already "$p" || download_source "$p" "$v"; then taken=$v; break; fi
    done
    if [ -z "$taken" ]; then
      echo "build-deps: Debian's source archive gives no version of $p (${DEV_PACKAGE[$p]} is $wanted)" >&2
      exit 1
    fi
    say "$p: the source archive does not give $wanted (the version of ${DEV_PACKAGE[$p]}); taking $taken, the newest it gives"
  done
  for q in "${ORDER[@]}"; do KEY[$q]=$(key_of "$q"); done
}

# A new machine starts from the archive of a prefix built before; the stamps in it then decide
# what still needs building.
seed_from_archive() {
  local archive=${SONOBRIX_WIN_ARCHIVE:-$here/../../../shared/deps/sonobrix-win-prefix.tar.xz}
  [ -z "$(ls -A "$prefix/.stamps" 2>/dev/null)" ] && [ -f "$archive" ] || return 0
  say "unpacking $archive into $prefix"
  mkdir -p "$prefix"
  tar -C "$prefix" -xJf "$archive"
}

main() {
  mkdir -p "$cache"
  : >>"$log"
  install_host_packages
  seed_from_archive
  mkdir -p "$prefix/bin" "$prefix/.stamps"
  resolve_versions
  for p in "${ORDER[@]}"; do KEY[$p]=$(key_of "$p"); done
  local todo=()
  for p in ${SONOBRIX_WIN_ONLY:-${ORDER[@]}}; do
    done_already "$p" || todo+=("$p")
  done
  if [ ${#todo[@]} -gt 0 ]; then
    ensure_deb_src
    settle_versions
    todo=()
    for p in ${SONOBRIX_WIN_ONLY:-${ORDER[@]}}; do
      done_already "$p" || todo+=("$p")
    done
  fi
  check_host_qt
  if [ ${#todo[@]} -eq 0 ]; then
    echo "Windows dependencies are up to date in $prefix"
    return
  fi
  say "prefix $prefix; to build: ${todo[*]} (-j$jobs); log $log"
  # The C++ runtime DLLs beside the others: configure checks, tests and the package find them there.
  local gccdir
  gccdir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
  cp -u "$gccdir/libstdc++-6.dll" "$gccdir/libgcc_s_seh-1.dll" \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$prefix/bin/"
  export WINEPREFIX=${SONOBRIX_WINEPREFIX:-$HOME/.wine-sonobrix}
  export WINEDEBUG=-all
  [ -d "$WINEPREFIX" ] || { say "creating the Wine prefix $WINEPREFIX"; wineboot -i >>"$log" 2>&1 || true; }
  build_packages "${todo[@]}"
  say "all dependencies are in $prefix ($(du -sh --exclude=.stamps "$prefix" | cut -f1))"
}

# SONOBRIX_WIN_PRINT_KEY=package prints that package's key and stops.
if [ -n "${SONOBRIX_WIN_PRINT_KEY:-}" ]; then
  resolve_versions
  for p in "${ORDER[@]}"; do KEY[$p]=$(key_of "$p"); done
  echo "${KEY[$SONOBRIX_WIN_PRINT_KEY]}"
  exit 0
fi
main "$@"
