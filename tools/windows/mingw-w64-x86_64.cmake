# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model, for std::thread),
# against the dependency prefix built by tools/windows/build-deps.sh. Executables run under Wine
# through wine-run.sh, which puts the prefix's DLLs on the search path.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SONOBRIX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SONOBRIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SONOBRIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${SONOBRIX_MINGW}-windres)
set(CMAKE_AR ${SONOBRIX_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SONOBRIX_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefix: from the environment (build-deps.sh and dev.sh set it), else the default cache.
if(DEFINED ENV{SONOBRIX_WIN_PREFIX})
  set(SONOBRIX_WIN_PREFIX "$ENV{SONOBRIX_WIN_PREFIX}")
elseif(NOT SONOBRIX_WIN_PREFIX)
  set(SONOBRIX_WIN_PREFIX /var/cache/sonobrix-win/prefix)
endif()
# try_compile projects read this file again; hand the prefix on to them.
set(ENV{SONOBRIX_WIN_PREFIX} "${SONOBRIX_WIN_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SONOBRIX_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${SONOBRIX_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(PREPEND CMAKE_PREFIX_PATH ${SONOBRIX_WIN_PREFIX})

# pkg-config sees the prefix and nothing of the host.
set(ENV{PKG_CONFIG_LIBDIR} "${SONOBRIX_WIN_PREFIX}/lib/pkgconfig:${SONOBRIX_WIN_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_EXECUTABLE pkg-config CACHE FILEPATH "")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
