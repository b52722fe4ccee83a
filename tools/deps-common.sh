#!/usr/bin/env bash
# Steps shared by the scripts that build dependencies from Debian's own source packages
# (tools/windows/build-deps.sh). The caller sets: cache, prefix, log,
# build_root, the arrays VERSION, ORDER, DEPS and HOST_PACKAGES, common_hash, and a function
# build_<package> for each package (source folder, build folder).

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

say() { echo "[build-deps $(date +%H:%M:%S)] $*" | tee -a "$log"; }

install_host_packages() {
  local missing=()
  for p in "${HOST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing host packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# apt-get source needs deb-src lines; add them for the suites the deb lines already use.
ensure_deb_src() {
  if grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local src=/etc/apt/sources.list.d/sonobrix-deb-src.sources
  say "adding deb-src entries: $src"
  local tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Copy each deb stanza as a deb-src stanza (only Debian's own archives).
    awk 'BEGIN{RS=""; ORS="\n\n"} /Types:[^\n]*deb/ && /debian\.org/ {sub(/Types:[^\n]*/, "Types: deb-src"); print}' "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb [^#]*debian\.org' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp.list" || true
    [ -s "$tmp.list" ] && as_root cp "$tmp.list" /etc/apt/sources.list.d/sonobrix-deb-src.list
  fi
  [ -s "$tmp" ] && as_root cp "$tmp" "$src"
  rm -f "$tmp" "$tmp.list"
  as_root apt-get update -qq
}

# Unpacks the source package into $cache/work/<package>-<version>; prints that folder.
fetch() {  # package
  local pkg=$1 ver=${VERSION[$1]}
  local dir=$cache/work/$pkg-${ver//[:~+]/_}
  if [ ! -f "$dir/.unpacked" ]; then
    mkdir -p "$cache/src" "$cache/work"
    (cd "$cache/src" && apt-get source --download-only "$pkg=$ver" >>"$log" 2>&1)
    rm -rf "$dir"
    # With Debian's patches (its security fixes among them), as the Linux build has them.
    local dsc
    dsc=$(ls "$cache/src/${pkg}_${ver#*:}.dsc")
    dpkg-source -x "$dsc" "$dir" >>"$log" 2>&1
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

declare -A KEY
key_of() {  # package
  local k="$1=${VERSION[$1]} $common_hash $(declare -f "build_$1" | sha256sum | cut -c1-16)"
  for d in ${DEPS[$1]:-}; do k="$k ${KEY[$d]}"; done
  echo "$k" | sha256sum | cut -c1-16
}

done_already() { [ "$(cat "$prefix/.stamps/$1" 2>/dev/null)" = "${KEY[$1]}" ]; }

# Builds the packages named, in turn, each once: a package whose stamp holds its key is skipped.
build_packages() {  # packages...
  local n=0 p
  for p in "$@"; do
    n=$((n + 1))
    local start=$SECONDS src
    # Another run may have built it meanwhile.
    if done_already "$p"; then
      say "($n/$#) $p: already built"
      continue
    fi
    say "($n/$#) $p ${VERSION[$p]}: fetching"
    src=$(fetch "$p")
    say "($n/$#) $p: building"
    if ! "build_$p" "$src" "$build_root/$p"; then
      say "FAILED: $p; see the end of $log"
      tail -n 40 "$log" >&2
      exit 1
    fi
    echo "${KEY[$p]}" >"$prefix/.stamps/$p"
    say "($n/$#) $p: done in $((SECONDS - start)) s"
  done
}
