#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Non-interactive and idempotent: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache clang-format
  clang libclang-rt-14-dev llvm
  qt6-base-dev libgl-dev qt6-webengine-dev
  libcurl4-openssl-dev libssl-dev ca-certificates curl
  libmnl-dev
  libsqlite3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  openvpn openssl iproute2 iputils-ping procps util-linux
  fonts-wqy-microhei xvfb xauth imagemagick
  qt6-translations-l10n librsvg2-bin
  openbox trayer xdotool x11-utils libxcb1-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
