#!/usr/bin/env bash
# Builds DCMTK, OpenCV (core and imgproc) and libzip as static libraries for the Linux build, from
# Debian's own source packages at the versions of Debian 12's -dev packages, configured as the
# Windows build has them, into a prefix outside the project tree:
#   SONOBRIX_LINUX_CACHE   cache folder (default /var/cache/sonobrix-linux): sources, build trees, log
#   SONOBRIX_LINUX_PREFIX  the prefix (default $SONOBRIX_LINUX_CACHE/prefix)
#   SONOBRIX_LINUX_JOBS    parallel jobs (default: the number of cores)
# Debian's shared builds of these libraries bring 26 more libraries into the process (LAPACK, BLAS,
# TBB, OpenMP and X11 through OpenCV; libxml2, ICU, OpenSSL through DCMTK and libzip), all mapped,
# relocated and initialised before the window can open, and DCMTK reads its data dictionary from
# a text file at every start; these builds leave them out and have the dictionary built in, as
# the Windows program has. A package is built once (see tools/deps-common.sh for the stamps).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${SONOBRIX_LINUX_CACHE:-/var/cache/sonobrix-linux}
prefix=${SONOBRIX_LINUX_PREFIX:-$cache/prefix}
jobs=${SONOBRIX_LINUX_JOBS:-$(nproc 2>/dev/null || echo 2)}
log=$cache/build-deps.log
build_root=$cache/build
# shellcheck source=deps-common.sh
source "$here/deps-common.sh"

declare -A VERSION=(
  [libzip]=1.7.3-1
  [dcmtk]=3.6.7-9~deb12u4
  [opencv]=4.6.0+dfsg-12
)
ORDER=(libzip dcmtk opencv)
declare -A DEPS=()

HOST_PACKAGES=(dpkg-dev cmake ninja-build g++ pkg-config zlib1g-dev xz-utils)

cmake_build() {  # source folder, build folder, cmake arguments...
  local src=$1 bld=$2; shift 2
  rm -rf "$bld"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$src" -B "$bld" -G Ninja -Wno-dev "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@" >>"$log" 2>&1 || return 1
  cmake --build "$bld" -j "$jobs" >>"$log" 2>&1 || return 1
  cmake --install "$bld" >>"$log" 2>&1
}

build_libzip() {
  cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_dcmtk() {
  # Only the modules the program links; Debian's patches install the dictionary files to
  # CMAKE_INSTALL_DATADIC, which must be given even with the dictionary built in.
  cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=OFF -DBUILD_APPS=OFF -DBUILD_TESTING=OFF \
    -DDCMTK_MODULES="ofstd;oflog;dcmdata;dcmimgle;dcmimage;dcmjpeg;dcmjpls" -DDCMTK_ENABLE_CXX11=ON \
    -DDCMTK_WITH_ZLIB=ON -DDCMTK_WITH_OPENSSL=OFF -DDCMTK_WITH_PNG=OFF -DDCMTK_WITH_TIFF=OFF \
    -DDCMTK_WITH_XML=OFF -DDCMTK_WITH_ICONV=OFF -DDCMTK_WITH_ICU=OFF -DDCMTK_WITH_SNDFILE=OFF \
    -DDCMTK_WITH_WRAP=OFF -DDCMTK_WITH_OPENJPEG=OFF -DDCMTK_WITH_DOXYGEN=OFF \
    -DDCMTK_WITH_STDLIBC_ICONV=OFF -DDCMTK_ENABLE_PRIVATE_TAGS=ON \
    -DDCMTK_DEFAULT_DICT=builtin -DCMAKE_INSTALL_DATADIC=share/dcmtk
}

build_opencv() {
  cmake_build "$1" "$2" -DBUILD_SHARED_LIBS=OFF -DBUILD_LIST=core,imgproc \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
    -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF \
    -DBUILD_ZLIB=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_EIGEN=OFF \
    -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_QUIRC=OFF -DWITH_FFMPEG=OFF \
    -DWITH_GSTREAMER=OFF -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF \
    -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF \
    -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF -DWITH_VTK=OFF \
    -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_V4L=OFF -DWITH_1394=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF \
    -DWITH_CAROTENE=OFF -DWITH_OPENMP=OFF -DWITH_TBB=OFF -DCV_TRACE=OFF \
    -DOPENCV_GENERATE_PKGCONFIG=OFF -DOPENCV_LIB_INSTALL_PATH=lib -DOPENCV_LIB_ARCHIVE_INSTALL_PATH=lib \
    -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_3P_LIB_INSTALL_PATH=lib
}

declare -A KEY
common_hash=$(declare -f fetch cmake_build | sha256sum | cut -c1-16)

main() {
  mkdir -p "$cache" "$prefix/.stamps"
  : >>"$log"
  for p in "${ORDER[@]}"; do KEY[$p]=$(key_of "$p"); done
  local todo=()
  for p in "${ORDER[@]}"; do
    done_already "$p" || todo+=("$p")
  done
  if [ ${#todo[@]} -eq 0 ]; then
    echo "Static libraries are up to date in $prefix"
    return
  fi
  say "prefix $prefix; to build: ${todo[*]} (-j$jobs); log $log"
  install_host_packages
  ensure_deb_src
  build_packages "${todo[@]}"
  say "all static libraries are in $prefix ($(du -sh --exclude=.stamps "$prefix" | cut -f1))"
}

main "$@"
