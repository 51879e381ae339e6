#!/usr/bin/env bash
# Installs every build and test dependency on a Debian 12 machine:
#   deps.sh          what the g++ builds, the tests and CI need
#   deps.sh fuzz     that and clang with libFuzzer (scripts/fuzz.sh)
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  g++ cmake ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libmbedtls-dev
  # The PNG reader of the image library (zlib comes with it).
  libpng-dev zlib1g-dev
  # The format check and the include-edge check of CI.
  clang-format python3
  # Every locale prebuilt, so the locale probes and tests find de_DE, fr_FR...
  locales-all
  # Reference libraries of the benchmarks only.
  nlohmann-json3-dev
  rapidjson-dev
  libpugixml-dev
  libevent-dev
  # Test-only references: pixman for the region and pixel tests and the
  # pixel benchmark, xkbcommon for the key-symbol tests; x11proto-dev's X11/keysymdef.h feeds the key-symbol
  # table's generator (qocore/base/rfb/KeysymTableGen.py).
  libpixman-1-dev
  libxkbcommon-dev
  x11proto-dev
  # The window on an X11 display: xcb for the connection, its XKB
  # extension and xkbcommon-x11 for the keyboard the server describes.
  libxcb1-dev
  # The pointer's shapes, from the desktop's cursor theme.
  libxcb-cursor-dev
  libxcb-xkb-dev
  libxkbcommon-x11-dev
  # The X tests: a real X server without a screen, and the XTEST extension
  # through which they inject real input into it.
  xvfb
  libxcb-xtest0-dev
  # The compose tables by which dead keys type accented letters.
  libx11-data
  # The X benchmark's watcher (bench/XScreenWatch.cpp) sees every drawing
  # on the screen through the Damage extension.
  libxcb-damage0-dev
  # The cookie the tests' client presents to a server that asks for one.
  libxau-dev
  # Test oracles of the RSA and EC key tests (qocore/base/crypto/tests/data).
  python3-cryptography
  # Real proxy servers the proxy connector tests start on loopback: a SOCKS5
  # server and an HTTP proxy (the executable only: the tinyproxy package
  # would bring a system service).
  microsocks
  tinyproxy-bin
  # Proxy auto-configuration: the JavaScript engine of the resolver child,
  # the script downloads, and the PAC evaluator the PAC tests compare with.
  duktape-dev
  libcurl4-openssl-dev
  python3-pacparser
  # Text on a display: pango shapes and cairo draws it, in the packaged
  # Liberation and DejaVu faces that the renderer's private font
  # configuration names.
  libpango1.0-dev
  libcairo2-dev
  fonts-liberation2
  fonts-dejavu-core
  # A small CJK face among the system's fonts: the renderer's tests show
  # text the packaged faces lack taking its glyphs from it.
  fonts-wqy-microhei
  # The URL opener and the scheme-handler query of the URL tests.
  xdg-utils
  # The system CA bundle, copied into the program's resources as the
  # wizard's trusted certificates ("cacerts.pem").
  ca-certificates
  # The whole-program test elevates the admin helper through "sudo -n", as
  # an ordinary user would; a bare Debian image has no sudo.
  sudo
)
# The regex differential test runs JavaScript's RegExp under node; any node
# already on the path will do.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
case "${1:-}" in
  "") ;;
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  *) echo "usage: $0 [fuzz]" >&2; exit 2 ;;
esac

# One question to dpkg for every package (one process each would cost
# seconds on a loaded machine): the installed ones by name; a name dpkg
# does not know only makes it answer for the others and fail, which is why
# its status is ignored.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [ "$status" = "install ok installed" ] && installed["$name"]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
