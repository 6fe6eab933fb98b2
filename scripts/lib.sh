# Shared by scripts/run and scripts/test: the Debian packages the project needs.
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev \
libsqlcipher-dev sqlcipher qtkeychain-qt6-dev qt6-charts-dev libqt6opengl6-dev poppler-utils libgtest-dev googletest mdbtools-dev mdbtools \
fonts-liberation fonts-dejavu-core fonts-wqy-microhei xvfb xauth gnome-keyring dbus \
libpq-dev postgresql openssl \
librapidcheck-dev libxlsxwriter-dev libargon2-dev libzxcvbn-dev faketime python3-openpyxl fonts-noto-core valgrind"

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

# --- PostgreSQL servers for the tests and the standby trial -----------------

# The folder of PostgreSQL's server programs (Debian keeps them off PATH).
pg_bindir() {
    local dir
    if [ -n "${KQ_PG_BINDIR:-}" ]; then
        echo "$KQ_PG_BINDIR"; return 0
    fi
    for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        [ -x "$dir/initdb" ] && { echo "$dir"; return 0; }
    done
    dir=$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/initdb)")
    [ -x "$dir/initdb" ] || { echo "No PostgreSQL server programs (initdb) found; install postgresql." >&2; return 1; }
    echo "$dir"
}

# Runs a server program as the owner of the server's files: the server
# refuses to run as root, so root runs it as the postgres user.
pg_as_owner() {
    if [ "$(id -u)" = 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# A TCP port on 127.0.0.1 that nothing listens on right now.
pg_free_port() {
    local port tries=0
    while [ $tries -lt 50 ]; do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"; return 0
        fi
        tries=$((tries + 1))
    done
    echo "No free port found." >&2
    return 1
}

# A certificate authority (ca.crt) and a server certificate it signed for
# localhost and 127.0.0.1 (server.crt, server.key) in DIR.
pg_make_certificates() {
    local dir="$1"
    (
        set -e
        cd "$dir"
        umask 077
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Kestrune Quorvane test CA" \
            -keyout ca.key -out ca.crt \
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
        # Issued for the name alone: a test sees the bare address refused.
        printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile server.ext -out server.crt 2>/dev/null
        rm -f server.csr server.ext ca.srl
        chmod 644 ca.crt server.crt
    )
}

# A new server in DIR/data (DIR holds the certificates and belongs to the
# server's user): listening on 127.0.0.1:PORT only, TLS with DIR's
# certificate, SCRAM passwords, no unencrypted or password-less way in. The
# superuser "postgres" gets the password in the file SUPERUSER_PASSWORD_FILE.
# EXTRA_HBA is one more pg_hba.conf line (e.g. for replication).
pg_new_server() {
    local dir="$1" port="$2" pwfile="$3" extra_hba="${4:-}" bin
    bin=$(pg_bindir) || return 1
    # --no-sync: these servers are thrown away; a practice's server is made by
    # Debian's pg_createcluster.
    pg_as_owner "$bin/initdb" --no-sync -D "$dir/data" -U postgres --pwfile="$pwfile" --auth=scram-sha-256 \
        --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; return 1; }
    rm -f "$pwfile"
    pg_as_owner tee -a "$dir/data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
password_encryption = 'scram-sha-256'
ssl = on
ssl_cert_file = '$dir/server.crt'
ssl_key_file = '$dir/server.key'
ssl_min_protocol_version = 'TLSv1.2'
EOF
    {
        echo "# TYPE  DATABASE  USER  ADDRESS  METHOD"
        # A database this address may not reach, for the tests of a refusal by pg_hba.conf.
        echo "hostssl kq_turned_away all 127.0.0.1/32 reject"
        echo "hostssl all all 127.0.0.1/32 scram-sha-256"
        if [ -n "$extra_hba" ]; then echo "$extra_hba"; fi
    } | pg_as_owner tee "$dir/data/pg_hba.conf" >/dev/null
}

# Starts or stops the server in DIR/data. setsid gives it a session of its
# own, so that the end of a test's process group does not take it along.
pg_ctl_server() {
    local dir="$1" action="$2" bin
    bin=$(pg_bindir) || return 1
    case "$action" in
        start) pg_as_owner setsid -w "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null ;;
        stop) pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null ;;
        stop-immediate) pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null ;;
        *) echo "pg_ctl_server: unknown action $action" >&2; return 2 ;;
    esac
}

# psql as the superuser over TLS with the certificate checked; the password
# comes from DIR/.pgpass, never from the command line.
pg_superuser_psql() {
    local dir="$1" port="$2"; shift 2
    PGPASSFILE="$dir/.pgpass" psql -X -q -v ON_ERROR_STOP=1 \
        "host=localhost port=$port dbname=postgres user=postgres sslmode=verify-full sslrootcert=$dir/ca.crt" "$@"
}

# Readies the folder DIR for a server: the certificates, and a random password
# for the superuser in DIR/.pgpass (for pg_superuser_psql) and in
# DIR/superuser.pw (for pg_new_server, which removes it).
pg_prepare_folder() {
    local dir="$1" password
    password=$(openssl rand -hex 16)
    chmod 755 "$dir" # the tests' user reads the CA and runs the control script
    pg_make_certificates "$dir" || { echo "The certificates could not be made." >&2; return 1; }
    (
        umask 077
        printf '%s\n' "$password" >"$dir/superuser.pw"
        printf 'localhost:*:*:postgres:%s\n' "$password" >"$dir/.pgpass"
    )
    if [ "$(id -u)" = 0 ]; then
        chown postgres: "$dir" "$dir/server.key" "$dir/superuser.pw"
    fi
}

KQ_LIB_SH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"

# Runs a command with a throwaway PostgreSQL server for the tests: a temporary
# folder, a certificate authority made for it, a free port on 127.0.0.1, TLS
# and SCRAM only. The command sees:
#   KQ_TEST_PG_HOST, KQ_TEST_PG_PORT, KQ_TEST_PG_ROOTCERT (the CA, for verify-full),
#   KQ_TEST_PG_OWNER, KQ_TEST_PG_OWNER_PASSWORD (CREATEDB and CREATEROLE, not superuser),
#   KQ_TEST_PG_DATABASE (an empty database that role owns),
#   KQ_TEST_PG_CTL (a script: stop-immediate, start, restart-immediate),
#   KQ_TEST_PG_REQUIRED=1 in CI (tests fail rather than skip without a server).
# The server is stopped and its folder removed afterwards, also on failure or
# interruption. KQ_TEST_PG=0 runs the command without a server. KQ_TEST_PG_DURABLE=1
# keeps the server's fsyncs, as a practice's server runs (the benchmarks' saves).
with_throwaway_postgres() (
    if [ "${KQ_TEST_PG:-1}" = 0 ]; then
        unset KQ_TEST_PG_HOST
        exec "$@"
    fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/kq-postgres.XXXXXX")
    started=0
    cleanup() {
        if [ $started = 1 ]; then pg_ctl_server "$dir" stop-immediate || true; fi
        rm -rf "$dir"
    }
    trap cleanup EXIT
    trap 'exit 130' INT TERM HUP
    pg_prepare_folder "$dir" || exit 1
    port=$(pg_free_port) || exit 1
    pg_new_server "$dir" "$port" "$dir/superuser.pw" || exit 1
    # Only a crashed server is simulated, never a machine that lost power: what
    # was written survives in the page cache, so the tests skip the fsyncs.
    if [ "${KQ_TEST_PG_DURABLE:-0}" != 1 ]; then
        printf 'fsync = off\nfull_page_writes = off\n' | pg_as_owner tee -a "$dir/data/postgresql.conf" >/dev/null
    fi
    started=1
    if ! pg_ctl_server "$dir" start; then
        echo "with_throwaway_postgres: the server did not start:" >&2
        cat "$dir/server.log" >&2
        exit 1
    fi
    owner_password=$(openssl rand -hex 16)
    pg_superuser_psql "$dir" "$port" -v pw="$owner_password" <<'EOF' || exit 1
CREATE ROLE kq_test_owner LOGIN CREATEDB CREATEROLE NOSUPERUSER PASSWORD :'pw';
CREATE DATABASE kq_test OWNER kq_test_owner;
EOF
    cat >"$dir/ctl" <<EOF
#!/usr/bin/env bash
# Stops, starts, or kills and restarts the tests' throwaway PostgreSQL.
set -euo pipefail
. "$KQ_LIB_SH"
case "\${1:-}" in
    stop-immediate) pg_ctl_server "$dir" stop-immediate ;;
    start) pg_ctl_server "$dir" start ;;
    restart-immediate) pg_ctl_server "$dir" stop-immediate && pg_ctl_server "$dir" start ;;
    *) echo "usage: \$0 stop-immediate|start|restart-immediate" >&2; exit 2 ;;
esac
EOF
    chmod 755 "$dir/ctl"
    export KQ_TEST_PG_HOST=localhost KQ_TEST_PG_PORT="$port" KQ_TEST_PG_ROOTCERT="$dir/ca.crt" \
        KQ_TEST_PG_OWNER=kq_test_owner KQ_TEST_PG_OWNER_PASSWORD="$owner_password" \
        KQ_TEST_PG_DATABASE=kq_test KQ_TEST_PG_CTL="$dir/ctl"
    if [ "${CI:-}" = true ]; then export KQ_TEST_PG_REQUIRED=1; fi
    "$@"
)
