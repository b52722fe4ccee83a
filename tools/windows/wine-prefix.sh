#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in (SONOBRIX_WINEPREFIX, default ~/.wine-sonobrix)
# and gives it what a Windows machine has and a new prefix lacks. Safe to run again: it only adds
# what is missing.
#   - Fonts in windows\Fonts. Offscreen, Qt on Windows reads its fonts from a folder, which the
#     tests point at the system's font folder; a new prefix has none there, and text would measure
#     0 pixels. DejaVu (Debian's fonts-dejavu-core) stands in for the fonts of Windows.
#   - Faces for the names Windows programs ask for. A window on a display (the windows platform
#     plugin, as a user runs the program) draws with the dialog face (MS Shell Dlg, that is Tahoma)
#     and the program's "Segoe UI"; a new prefix has neither, Wine then takes any installed face,
#     DejaVu Math TeX Gyre among them, whose tall glyph boxes put the text of every line edit and
#     spin box out of sight. DejaVu Sans stands in for them.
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

if ! grep -qs '^"Segoe UI"="DejaVu Sans"' "$WINEPREFIX/user.reg"; then
  reg=$(mktemp --suffix=.reg)
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Segoe UI"; do
      printf '"%s"="DejaVu Sans"\r\n' "$face"
    done
  } >"$reg"
  wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" </dev/null >/dev/null 2>&1 ||
    echo "wine-prefix.sh: the face replacements could not be set in $WINEPREFIX" >&2
  rm -f "$reg"
fi
