# Shared by scripts/run and scripts/test: the Debian packages the project needs.
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev \
libsqlcipher-dev sqlcipher qtkeychain-qt6-dev qt6-charts-dev libqt6opengl6-dev poppler-utils libgtest-dev googletest mdbtools-dev mdbtools \
fonts-liberation fonts-dejavu-core fonts-wqy-microhei xvfb xauth gnome-keyring dbus libpq-dev"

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

# Runs a command on a private session bus with a throwaway GNOME Keyring (the
# Secret Service) unlocked in a temporary home, so that the tests of the
# remembered password meet a real store and never the user's own keyring.
with_throwaway_keyring() {
    local home status=0
    home=$(mktemp -d)
    mkdir -m 700 "$home/run"
    # The keyring's own password only unlocks this throwaway keyring.
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" KQ_REQUIRE_KEYRING=1 \
        dbus-run-session -- bash -c '
            printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
            exec "$@"' with_throwaway_keyring "$@" || status=$?
    rm -rf "$home"
    return $status
}
