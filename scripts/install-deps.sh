#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # memory of the running program (bench/stress): heap profile, allocator trim
  heaptrack gdb
  # libraries
  qt6-base-dev libgl-dev libpugixml-dev libturbojpeg0-dev libyuv-dev libjpeg-dev libicu-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libudev-dev
  # GStreamer runtime: capture, conversion, AVI, MJPEG, MP42 encoder, sound
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-pulseaudio gstreamer1.0-alsa
  gstreamer1.0-x frei0r-plugins gstreamer1.0-plugins-base-apps
  # ffprobe reads the recordings the tests rebuild
  ffmpeg
  # headless GUI runs, screenshots, CJK captions
  xvfb xauth xdotool x11-utils imagemagick librsvg2-bin python3 fonts-noto-cjk fonts-dejavu-core
  # the start-up bench reads the screen through Xlib
  libx11-dev
  libxkbcommon-x11-0 libxcb-cursor0 libxcb-icccm4 libxcb-image0 libxcb-keysyms1
  libxcb-render-util0 libxcb-xinerama0 libxcb-xkb1 libxcb-shape0 libxcb-randr0
  qt6-qpa-plugins
  # a real window manager: its decorations come after the window was placed
  openbox
  # Qt's own texts (standard dialogs, message-box buttons) in the user's language
  qt6-translations-l10n
  # native Wayland windows where the desktop is Wayland
  qt6-wayland
  # locale sources: tests and screenshots generate the locales they need (localedef)
  locales
  # the desktop's opener, which shows a new photo in the default viewer
  xdg-utils
  # the Debian package (scripts/package.sh) and its checks
  dpkg-dev lintian desktop-file-utils appstream
  # the camera stacks of current desktops: PipeWire, the camera portal, libcamera's
  # provider (which hides GStreamer's V4L2 provider; discovery must not depend on it)
  pipewire wireplumber gstreamer1.0-pipewire xdg-desktop-portal gstreamer1.0-libcamera
  # the tests' private session bus and its command-line client (the portal's test world)
  dbus-daemon libglib2.0-bin
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
