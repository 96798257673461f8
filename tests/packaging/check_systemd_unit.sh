#!/bin/sh
# The host's systemd unit passes systemd-analyze verify, pointed at the built binary, and
# carries the hardening the README promises.
# Usage: check_systemd_unit.sh UNIT HOST_BINARY
set -eu
unit=$1
binary=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

sed "s#^ExecStart=/usr/bin/tovelin-host#ExecStart=$binary#" "$unit" >"$scratch/tovelin-host.service"
grep -q "^ExecStart=$binary " "$scratch/tovelin-host.service" || fail "ExecStart is not /usr/bin/tovelin-host"
systemd-analyze verify "$scratch/tovelin-host.service" || fail "systemd-analyze verify"
for setting in DynamicUser=yes StateDirectory=tovelin-host ProtectSystem=strict \
    NoNewPrivileges=yes 'MemoryMax=[0-9]'; do
    grep -q "^$setting" "$unit" || fail "the unit lacks $setting"
done
grep -q -- '--data ${STATE_DIRECTORY}' "$unit" || fail "the data folder is not the state directory"
