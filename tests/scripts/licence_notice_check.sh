#!/usr/bin/env bash
# The embedded licence notice covers every library the built program actually links: the packages
# of its needed libraries (as the dynamic loader resolves them) each have their section in the
# notice. It fails when the link gains a library that the notice's inputs missed.
set -euo pipefail
program=$1
notice=$2
here=$(cd "$(dirname "$0")/../.." && pwd)

needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no needed libraries in $program" >&2; exit 1; }
declare -A path_of=()
while read -r name arrow path _; do
  [ "$arrow" = "=>" ] && path_of[$name]=$path
done < <(ldd "$program")
files=()
for lib in $needed; do
  [ -n "${path_of[$lib]:-}" ] || { echo "the loader does not find $lib" >&2; exit 1; }
  files+=("${path_of[$lib]}")
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: > "$tmp/header"
bash "$here/scripts/third-party-notice.sh" "$tmp/expected" "$tmp/header" "${files[@]}"
missing=0
while read -r section; do
  if ! grep -qxF -- "$section" "$notice"; then
    echo "missing from the notice: $section" >&2
    missing=1
  fi
done < <(grep -E '^--- .+ .+ ---$' "$tmp/expected")
# Licence texts: each one the linked packages refer to is reproduced.
while read -r section; do
  grep -qxF -- "$section" "$notice" || { echo "licence text missing: $section" >&2; missing=1; }
done < <(grep -E '^--- [A-Z][^ ]* ---$' "$tmp/expected")
exit $missing
