#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Lumora, then configures and
# builds it. Sourced by run.sh and test.sh; BUILD_DIR and CMAKE_ARGS choose the build.
set -euo pipefail

packages=(cmake g++ make qt6-base-dev libgl-dev libbenchmark-dev clang-format
          fonts-ipafont-gothic xdg-utils qt6-translations-l10n
          # the decoders: libjpeg-turbo, libpng and zlib (GIF is our own)
          libjpeg62-turbo-dev libpng-dev zlib1g-dev
          # colour conversion by ICC profile (LittleCMS), WebP; the tests read EXIF back with
          # libexif and use the ICC profiles of Ghostscript's common files; they read TIFF output
          # back with libtiff and Qt's TIFF plugin
          liblcms2-dev libwebp-dev libexif-dev libgs-common libtiff-dev qt6-image-formats-plugins
          # HEIC and AVIF in, AVIF out: libheif (Debian 12 builds its HEVC decoding on libde265,
          # its AV1 decoding on dav1d and libaom, its AV1 encoding on libaom, all pulled in by
          # libheif1); the tests make and check files with heif-enc and heif-convert
          libheif-dev libheif-examples
          # ... and XMP, IPTC and EXIF back with exiftool
          libimage-exiftool-perl
          # the real-window tests: a virtual X screen, a window manager, XTest input
          xvfb openbox x11-utils libxtst-dev desktop-file-utils
          # ... and two more window managers: icewm, and ratpoison, which tiles; xcb for the
          # window's own background
          icewm ratpoison libxcb1-dev
          # the Wayland tier: headless sway, grim for its screenshots, and what the suite's own
          # virtual pointer and keyboard are built with
          sway grim libwayland-dev libwayland-bin libxkbcommon-dev pkg-config
          # the Debian package's check: dpkg-shlibdeps and lintian, the metainfo's validator, and
          # the Wayland platform plugin the package depends on
          dpkg-dev lintian appstream qt6-wayland
          # the fuzzing targets: clang with libFuzzer
          clang libclang-rt-dev
          # camera cards for the tests: exFAT and FAT made in a file and mounted through FUSE
          exfatprogs exfat-fuse fuse3 dosfstools fusefat
          # other JPEG readers the tests check our files with: Pillow, ImageMagick, djpeg
          python3-pil imagemagick libjpeg-turbo-progs
          # the benchmarks' peers and profiles
          graphicsmagick libvips-tools linux-perf)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
jobs=$(nproc)
cmake -S "$top" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$jobs"
