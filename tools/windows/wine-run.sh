#!/usr/bin/env bash
# Runs a Windows program under Wine with the dependency prefix's DLLs (Qt, zlib, libjpeg, the C++
# runtime) on its search path. Used as CMake's cross-compiling emulator and by tools/dev.sh.
set -euo pipefail
prefix=${SONOBRIX_WIN_PREFIX:-/var/cache/sonobrix-win/prefix}
export WINEPREFIX=${WINEPREFIX:-${SONOBRIX_WINEPREFIX:-$HOME/.wine-sonobrix}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine reads Unix paths in WINEPATH as well; the prefix's bin holds every DLL the programs load.
export WINEPATH="$prefix/bin${WINEPATH:+;$WINEPATH}"
export QT_PLUGIN_PATH=${QT_PLUGIN_PATH:-$prefix/plugins}
exec wine "$@"
