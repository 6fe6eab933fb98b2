#!/bin/sh
# kq-bench-server once on a small data set, on the test server: that it runs
# to its end and prints every figure. How fast is never asserted here.
#   smoke_server.sh KQ-BENCHDATA KQ-BENCH-SERVER
set -eu
benchdata=$1
bench=$2
if [ -z "${KQ_TEST_PG_HOST:-}" ]; then
    if [ "${KQ_TEST_PG_REQUIRED:-}" = 1 ]; then
        echo "KQ_TEST_PG_REQUIRED=1 but no test server is named (KQ_TEST_PG_HOST is unset)" >&2
        exit 1
    fi
    echo "no test server: KQ_TEST_PG_HOST is unset (scripts/test starts one)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$benchdata" "$work/Main.mdb" 300 1000
"$bench" --data="$work/Main.mdb" --runs=1 --saves=20 >"$work/out.txt"
cat "$work/out.txt"
# Each action's line with its times and ratios, and the saves per second.
missing=0
for figure in 'search: all [0-9,]* patients' 'log book of [0-9,]* visits' 'one whole visit' \
    'all-time statement' 'one workstation alone' 'two workstations at the same moment'; do
    if ! grep -Eq "^$figure.* [0-9]+(\.[0-9]+)? *( |$)" "$work/out.txt"; then
        echo "no figures for: $figure" >&2
        missing=1
    fi
done
grep -Eq '^two together / one alone: [0-9]+\.[0-9]+$' "$work/out.txt" || { echo "no ratio of the saves" >&2; missing=1; }
exit $missing
