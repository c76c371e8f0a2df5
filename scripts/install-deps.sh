#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# A second run on a machine that has them all costs a few seconds.
set -euo pipefail

packages=(
  # build and test tools
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev lld-14
  # protobuf and gRPC
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  # Boost (header-only parts come with libboost-dev)
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev
  libboost-date-time-dev libboost-log-dev
  # storage
  libsqlite3-dev libsqlitecpp-dev
  # cryptography
  libsodium-dev libargon2-dev libcrypt-dev libtomcrypt-dev libtommath-dev libmbedtls-dev libssl-dev
  # the public root certificates the messenger library carries (generated into it at build time)
  ca-certificates
  # sound
  libopus-dev libspeex-dev libspeexdsp-dev libwebrtc-audio-processing-dev libasound2-dev
  # the plug-in over the desktop's sound server; its tests run the server itself (with its pactl, parec)
  libpulse-dev pulseaudio pulseaudio-utils
  # the ALSA device that leads to the sound server, for the ALSA plug-in's tests against that server
  libasound2-plugins
  # speech fixtures for the sound tests: spoken at test time, measured with sox
  espeak-ng sox
  # networking and compression
  libc-ares-dev libhttp-parser-dev liblzma-dev zlib1g-dev publicsuffix curl
  # general-purpose libraries
  libspdlog-dev libfmt-dev nlohmann-json3-dev libstb-dev libmsgsl-dev
  # page shell; the page's own logic is table-tested under node's test runner
  libwebkit2gtk-4.1-dev xvfb xauth libayatana-appindicator3-dev nodejs
  # hotkeys: system-wide keys from the X server, and keys injected into it by the tests
  libxi-dev libxtst-dev
  # the shell's local key in the desktop's Secret Service
  libsecret-1-dev
  # the window as assistive technology reads it: a private session bus, the accessibility bus and
  # its registry, and the script that reads the accessible objects over AT-SPI
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  # the program: a small window manager for the window tests, the desktop link opener
  openbox xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# A new machine may have empty package lists; refresh them once before installing.
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
