#!/usr/bin/env bash
# Packs a Linux x86-64 ffmpeg build into the archive the program installs: a zip holding one top
# folder "ffmpeg-<tag>" with bin/ffmpeg (and whatever else the build ships: lib/, doc/, licences).
# Prints the archive's path, SHA-256 and size, and the CMake values a release sets from them.
#
#   scripts/pack-ffmpeg.sh BUILD TAG [OUTPUT-FOLDER]
#
# BUILD is a folder or a .tar.xz/.tar.gz/.tgz/.tar/.zip archive of the build. Its root is the
# folder that holds bin/ffmpeg (searched three levels deep), else the folder that holds the
# executable ffmpeg itself (a static build), which then goes into bin/. Symbolic links are stored
# as the files they point to: the program creates no links when it unpacks the archive. The
# archive is written to OUTPUT-FOLDER (default: the current folder) as ffmpeg-<tag>-linux64.zip.
set -euo pipefail

usage() { echo "usage: $0 BUILD TAG [OUTPUT-FOLDER]" >&2; exit 2; }
[ $# -ge 2 ] && [ $# -le 3 ] || usage
build=$1 tag=$2 out_dir=${3:-.}
case $tag in ''|*/*|*' '*|.*) echo "pack-ffmpeg: tag must be a plain name (no '/', space or leading '.')" >&2; exit 2 ;; esac
command -v zip >/dev/null || { echo "pack-ffmpeg: zip is missing (apt-get install zip)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -d "$build" ]; then
  source_dir=$build
else
  [ -f "$build" ] || { echo "pack-ffmpeg: $build: no such file or folder" >&2; exit 1; }
  mkdir "$work/unpacked"
  case $build in
    *.zip) unzip -q "$build" -d "$work/unpacked" ;;
    *.tar.xz|*.tar.gz|*.tgz|*.tar) tar -xf "$build" -C "$work/unpacked" ;;
    *) echo "pack-ffmpeg: $build: not a folder, .tar.* or .zip" >&2; exit 1 ;;
  esac
  source_dir=$work/unpacked
fi

top=$work/stage/ffmpeg-$tag
mkdir -p "$work/stage"
exe=$(find -L "$source_dir" -maxdepth 3 -path '*/bin/ffmpeg' -type f -print -quit)
if [ -n "$exe" ]; then
  cp -rL "$(dirname "$(dirname "$exe")")" "$top"
else
  exe=$(find -L "$source_dir" -maxdepth 3 -name ffmpeg -type f -print -quit)
  [ -n "$exe" ] || { echo "pack-ffmpeg: no bin/ffmpeg nor ffmpeg in $build" >&2; exit 1; }
  mkdir -p "$top"
  cp -rL "$(dirname "$exe")" "$top/bin"
fi
if [ "$(head -c 4 "$top/bin/ffmpeg" | od -An -c | tr -d ' ')" != '177ELF' ]; then
  echo "pack-ffmpeg: $top/bin/ffmpeg is not an ELF executable" >&2
  exit 1
fi

mkdir -p "$out_dir"
archive=$(cd "$out_dir" && pwd)/ffmpeg-$tag-linux64.zip
rm -f "$archive"
(cd "$work/stage" && zip -q -r -X "$archive" "ffmpeg-$tag")

sha=$(sha256sum "$archive" | cut -d' ' -f1)
size=$(stat -c %s "$archive")
echo "archive=$archive"
echo "sha256=$sha"
echo "size=$size"
echo "A release publishes the archive at an https address and builds with:"
echo "  cmake -S . -B build -DFFMPEG_TARGET_VERSION=$tag -DFFMPEG_ARCHIVE_URL=https://<where it is published>/ffmpeg-$tag-linux64.zip \\"
echo "        -DFFMPEG_ARCHIVE_SHA256=$sha -DFFMPEG_ARCHIVE_SIZE_FALLBACK=$size"
