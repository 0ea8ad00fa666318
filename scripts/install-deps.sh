#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone. Installing needs root;
# with nothing missing it needs nobody.
#
# install-deps.sh --check: installs nothing; lists the missing packages and
# fails when there are any (any user may ask).
set -euo pipefail

check_only=0
if [ "${1:-}" = "--check" ]; then check_only=1; fi

# fdk-aac lives in Debian's non-free component.
enable_non_free() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ]; then
    if ! grep -Eq '^Components:.*\bnon-free\b' "$f"; then
      sed -i -E 's/^Components: main$/Components: main contrib non-free non-free-firmware/' "$f"
    fi
  elif [ -f /etc/apt/sources.list ]; then
    if ! grep -Eq '^deb .* non-free( |$)' /etc/apt/sources.list; then
      sed -i -E 's/^(deb .* main)$/\1 contrib non-free non-free-firmware/' /etc/apt/sources.list
    fi
  fi
}

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git ccache
  clang llvm libclang-rt-14-dev clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev
  libboost-regex-dev libboost-date-time-dev
  libjsoncpp-dev libcurl4-openssl-dev libssl-dev
  libavcodec-dev libavutil-dev libavformat-dev libswscale-dev libswresample-dev
  libx264-dev libfdk-aac-dev libmfx-dev libva-dev
  libavahi-compat-libdnssd-dev
  libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxtst-dev libxdamage-dev
  libpulse-dev libudev-dev libpng-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # OpenGL for the off-screen painter; Mesa's software GL serves it under Xvfb
  libgl-dev libglx-dev libgl1-mesa-dri
  libnm-dev libsecret-1-dev libzip-dev
  # the header and footer laid over printed PDFs
  libqpdf-dev
  # the libraries the pages load, served from Debian's own copies
  libjs-jquery libjs-bootstrap4
  # benchmark anchors
  libyuv-dev libturbojpeg0-dev libjpeg62-turbo-dev nginx-light libavdevice-dev
  # programs the tests run
  python3 openssl curl ca-certificates iproute2 procps
  ffmpeg libjpeg-turbo-progs media-types
  avahi-daemon avahi-utils dbus
  xvfb xdotool x11-utils x11-xserver-utils pulseaudio pulseaudio-utils strace
  xserver-xorg-core xserver-xorg-video-dummy pngcheck
  webkit2gtk-driver
  # USB devices and logind for the tests, without the machine's own
  umockdev libumockdev-dev gir1.2-umockdev-1.0 python3-dbusmock
  # a Secret Service for the token store's tests; archive and PDF checks
  gnome-keyring unzip poppler-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
if [ "$check_only" = 1 ]; then
  echo "install-deps: missing: ${missing[*]}" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root to install: ${missing[*]}" >&2
  exit 1
fi
enable_non_free
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
