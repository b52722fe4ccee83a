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

# The first program of a Wine session also starts Wine's server and its background programs
# (wineboot, services, the hidden desktop). They inherit that program's standard output and error
# and outlive it; under ctest those are the pipes ctest reads to their end, so the test that
# happened to start the session passed and then waited out the timeout. The session is started
# here instead, with its output going nowhere; the lock keeps a test run in parallel from starting
# it meanwhile through its own output (and is not handed on: a server holding it would hold the
# lock). wineserver -p fails at once when a server is running.
(
  flock 9
  if wineserver -p10 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"${TMPDIR:-/tmp}/sonobrix-wine-session-$(id -u).lock"

exec wine "$@"
