#!/usr/bin/env bash
# Builds the Debian package quorcamera_<version>_<arch>.deb from this tree
# and puts it in the current folder (or OUT_DIR).
# Usage: scripts/package.sh
#   QUOR_JOBS  caps the parallel build jobs
#   OUT_DIR    where the package goes (default: the current folder)
set -euo pipefail
out=$(realpath "${OUT_DIR:-.}")
cd "$(dirname "$0")/.."
jobs=${QUOR_JOBS:-$(nproc)}
build=build/package

bash scripts/install-deps.sh
# Debian's hardening flags (fortified functions, stack protector, full RELRO).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$(dpkg-buildflags --get CFLAGS) $CPPFLAGS"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOR_PACKAGE=ON \
  -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs" --target quor_programs quor_package_files
rm -f "$build"/quorcamera_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/quorcamera_*.deb)
cp "$deb" "$out/"
echo "package: $out/$(basename "$deb")"
