#!/usr/bin/env bash
# CI's package stage: builds the Debian package on a fresh clone of HEAD,
# checks it (lintian, desktop-file-validate, appstreamcli validate, apt-get
# install --simulate), unpacks it into a scratch root owned by root (dpkg -x;
# with sudo when not root) and runs tests/package/package_e2e.sh there under
# Xvfb as a user who is not root (nobody, when run as root).
# Usage: scripts/ci-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

work=$(mktemp -d)
trap '$SUDO rm -rf "$work"' EXIT
chmod 755 "$work"
git clone -q --no-local . "$work/clone"
(cd "$work/clone" && OUT_DIR="$work" bash scripts/package.sh)
deb=$(echo "$work"/quorcamera_*.deb)
$SUDO dpkg -x "$deb" "$work/root"

echo "== lintian"
lintian --fail-on error,warning -I --pedantic "$deb"
echo "== desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/"*.desktop
echo "== appstreamcli validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/"*.xml
echo "== apt-get install --simulate"
apt-get install --simulate "$deb" | grep -E '^(Inst|Conf) '

echo "== package_e2e"
mkdir -p "$work/run"
run=(env QUOR_TEST_TMP="$work/run/e2e" QUOR_SOURCE_DIR="$work/clone" QUOR_BUILD_DIR="$work/clone/build/package"
  bash "$work/clone/tests/package/package_e2e.sh" "$work/root")
if [ "$(id -u)" -eq 0 ]; then
  chown nobody: "$work/run"
  setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups -- "${run[@]}"
else
  "${run[@]}"
fi
