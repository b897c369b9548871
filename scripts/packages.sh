# Debian packages the build, the tests, the demo and the screenshots need; sourced by run.sh, test.sh
# and scripts/screenshots.sh.
# shellcheck shell=bash

BUILD_PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev shared-mime-info
  libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc tdsodbc libsqlite3-dev unixodbc-dev libssl-dev zlib1g-dev
  libzint-dev libharfbuzz-dev libharfbuzz-subset0 fonts-liberation2 fonts-dejavu-core ca-certificates qt6-translations-l10n
  dpkg-dev"
TEST_PACKAGES="fonts-wqy-microhei fonts-noto-core fonts-urw-base35 googletest libgtest-dev python3 python3-aiosmtpd python3-xlrd qpdf poppler-utils postgresql odbc-postgresql openssl python3-cryptography python3-fonttools ghostscript mupdf-tools zbar-tools chromium libreoffice-calc
  lintian desktop-file-utils appstream groff-base man-db bash-completion systemd"
DEMO_PACKAGES="python3 python3-aiosmtpd"
# scripts/screenshots.sh: a virtual screen, a window manager, AT-SPI to find widgets, xdotool, xwd and
# netpbm for the pictures, the GTK 3 platform theme for the dark one.
SCREENSHOT_PACKAGES="xvfb x11-utils x11-apps xdotool netpbm openbox dbus-daemon at-spi2-core gir1.2-atspi-2.0
  python3-gi qt6-gtk-platformtheme adwaita-icon-theme fonts-dejavu-core"
FUZZ_PACKAGES="clang libclang-rt-14-dev"

ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
