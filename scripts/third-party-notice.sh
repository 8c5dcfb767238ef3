#!/usr/bin/env bash
# Writes the licence notice that the program embeds, from the Debian packages that provide what it
# is built from, so that the notice follows the link line instead of a hand-kept list.
#
#   third-party-notice.sh OUTPUT HEADER [--runtime COMPILER] [--separate FILE]... FILE... [@LIST]...
#
# --runtime adds the C and C++ runtime libraries that COMPILER links into programs (read from a
# small program it builds).
# @LIST reads further arguments from LIST, one a line. HEADER is copied first. Each FILE (a
# library the program links or a header of a header-only library) and each --separate FILE (a
# component the program uses from a separate file, with the FFmpeg libraries it links) is mapped
# to the package that owns it; the notice then carries, per package, its name, version and
# copyright file (/usr/share/doc/<package>/copyright; a file shared by several packages once),
# and ends with the full text of every licence of /usr/share/common-licenses that those files
# point to. A file that no installed package owns stops the build: its terms would be missing.
set -euo pipefail

out=$1
header=$2
shift 2

args=()
for arg in "$@"; do
  if [ "${arg:0:1}" = "@" ]; then
    mapfile -t -O "${#args[@]}" args < "${arg:1}"
  else
    args+=("$arg")
  fi
done
set -- "${args[@]}"

separate=()
linked=()
while [ $# -gt 0 ]; do
  if [ -z "$1" ]; then
    shift
    continue
  fi
  if [ "$1" = "--runtime" ]; then
    probe=$(mktemp -d)
    # Exceptions and a maths call, so that the linker keeps every runtime library a program uses.
    printf '%s\n' '#include <cmath>' '#include <stdexcept>' \
      'int main(int argc, char**) { if (argc > 9) throw std::runtime_error("x"); return static_cast<int>(std::cbrt(argc)); }' \
      | "$2" -x c++ - -o "$probe/probe"
    mapfile -t -O "${#linked[@]}" linked < <(ldd "$probe/probe" | awk '$2 == "=>" && $3 ~ /^\// {print $3}')
    rm -rf "$probe"
    shift 2
    continue
  fi
  if [ "$1" = "--separate" ]; then
    separate+=("$2")
    # The decoders of the player library are FFmpeg's, in files of their own.
    mapfile -t -O "${#separate[@]}" separate < <(ldd "$2" | awk '$1 ~ /^lib(avcodec|avformat|avutil|avfilter|avdevice|swscale|swresample|postproc)[.]/ && $3 ~ /^\// {print $3}')
    shift 2
  else
    linked+=("$1")
    shift
  fi
done

# The packages that own the files, asked of dpkg in one call (it reads its whole database each
# time). With a merged /usr a file may be registered under /lib or /usr/lib, so both spellings are
# asked.
packages_of() {
  local f real owners pkg path missing=0
  local -A spelling=()
  local -a asked=()
  for f in "$@"; do
    real=$(readlink -f "$f")
    spelling[$real]=$f
    asked+=("$real")
    case "$real" in
      /usr/lib/*) spelling[${real#/usr}]=$f; asked+=("${real#/usr}") ;;
      /lib/*) spelling[/usr$real]=$f; asked+=("/usr$real") ;;
    esac
  done
  owners=$(dpkg-query -S "${asked[@]}" 2>/dev/null || true)
  local -A found=()
  local -A pkgs=()
  while IFS= read -r line; do
    pkg=${line%%: *}
    path=${line#*: }
    [ -n "${spelling[$path]:-}" ] || continue
    found[${spelling[$path]}]=1
    for p in ${pkg//, / }; do pkgs[${p%%:*}]=1; done
  done <<< "$owners"
  for f in "$@"; do
    if [ -z "${found[$f]:-}" ]; then
      echo "third-party-notice: no installed package owns $f" >&2
      missing=1
    fi
  done
  [ "$missing" = 0 ] || return 1
  printf '%s\n' "${!pkgs[@]}" | sort
}

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
declare -A printed=()
licences=()

declare -A versions=()

# One section per package; a copyright file already printed (packages of one source share it)
# is referred to instead of repeated.
write_packages() {
  local pkg file version key name ver
  while read -r name ver; do versions[$name]=$ver; done < <(dpkg-query -W -f='${Package} ${Version}\n' "$@" 2>/dev/null || true)
  for pkg in "$@"; do
    file=/usr/share/doc/$pkg/copyright
    if [ ! -r "$file" ]; then
      echo "third-party-notice: $pkg has no copyright file ($file)" >&2
      return 1
    fi
    version=${versions[$pkg]:-}
    key=$(sha256sum < "$file" | cut -c1-64)
    printf '\n--- %s %s ---\n\n' "$pkg" "$version"
    if [ -n "${printed[$key]:-}" ]; then
      printf 'Same copyright and licence terms as %s above.\n' "${printed[$key]}"
      continue
    fi
    printed[$key]=$pkg
    cat "$file"
    mapfile -t -O "${#licences[@]}" licences < <(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+_-]*' "$file" || true)
  done
}

{
  cat "$header"
  printf '\n\n1. Components used from separate files\n'
  printf '%s\n' "--------------------------------------"
  if [ ${#separate[@]} -gt 0 ]; then
    found=$(packages_of "${separate[@]}")
    mapfile -t pkgs <<< "$found"
    write_packages "${pkgs[@]}"
  fi
  printf '\n\n2. Libraries the program is built with\n'
  printf '%s\n' "--------------------------------------"
  found=$(packages_of "${linked[@]}")
  mapfile -t pkgs <<< "$found"
  write_packages "${pkgs[@]}"
  printf '\n\n3. Licence texts\n'
  printf '%s\n' "----------------"
  declare -A texts=()
  for licence in $(printf '%s\n' "${licences[@]}" | sed 's/[.]$//' | sort -u); do
    [ -r "$licence" ] || continue
    # GPL and GPL-3 are one file under two names: print it once.
    real=$(readlink -f "$licence")
    [ -z "${texts[$real]:-}" ] || continue
    texts[$real]=1
    printf '\n--- %s ---\n\n' "${real##*/}"
    cat "$real"
  done
} > "$tmp"

mkdir -p "$(dirname "$out")"
# Rewritten only when it changed, so that an unchanged notice does not re-embed the front end.
if ! cmp -s "$tmp" "$out" 2>/dev/null; then cat "$tmp" > "$out"; fi
