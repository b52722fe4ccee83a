#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in (SONOBRIX_WINEPREFIX, default ~/.wine-sonobrix)
# and gives it what a Windows machine has and a new prefix lacks. Safe to run again: it only adds
# what is missing.
#   - Fonts in windows\Fonts. Offscreen, Qt on Windows reads its fonts from a folder, which the
#     tests point at the system's font folder; a new prefix has none there, and text would measure
#     0 pixels. DejaVu (Debian's fonts-dejavu-core) stands in for the fonts of Windows.
set -euo pipefail
export WINEPREFIX=${SONOBRIX_WINEPREFIX:-$HOME/.wine-sonobrix}
export WINEDEBUG=-all

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if ! dpkg-query -W -f='${Status}' fonts-dejavu-core 2>/dev/null | grep -q "install ok installed"; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends fonts-dejavu-core
fi

[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1 || true
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
for f in $(dpkg-query -L fonts-dejavu-core | grep '\.ttf$'); do
  [ -f "$WINEPREFIX/drive_c/windows/Fonts/$(basename "$f")" ] || cp "$f" "$WINEPREFIX/drive_c/windows/Fonts/"
done
