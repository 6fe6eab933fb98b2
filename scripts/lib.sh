# Shared by scripts/run and scripts/test: the Debian packages the project needs.
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev \
libsqlcipher-dev sqlcipher qtkeychain-qt6-dev qt6-charts-dev libqt6opengl6-dev poppler-utils libgtest-dev googletest mdbtools-dev mdbtools \
fonts-liberation fonts-dejavu-core fonts-wqy-microhei xvfb xauth"

missing_packages() {
    local p missing=""
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    echo "$missing"
}

ensure_packages() {
    local missing
    missing=$(missing_packages)
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get install -y -q --no-install-recommends $missing
    else
        echo "These packages are missing. Install them with:" >&2
        echo "  sudo apt-get install -y$missing" >&2
        exit 1
    fi
}

configure_and_build() {
    local build="$1"; shift
    cmake -S "$ROOT" -B "$build" -G Ninja "$@"
    cmake --build "$build" -j "$(nproc)"
}
