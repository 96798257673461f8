#!/bin/sh
# A build for an https host: the upload address and the About window's address the
# programs are compiled with, and the refusal of an address of another scheme.
# Usage: check_https_configure.sh SOURCE_DIR
set -eu
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

configure() {
    cmake -S "$source" -B "$scratch/build" -DBUILD_TESTING=OFF "$@" >"$scratch/log" 2>&1
}

# The define a source file is compiled with, without its quoting.
define_for() {
    grep "\"command\".*$1\.cpp\"" "$scratch/build/compile_commands.json" |
        grep -o "$2=[^ ]*" | head -n 1 | tr -d '\\"'
}

configure -DTOVELIN_UPLOAD_URL=https://files.example.org/upload/ ||
    { cat "$scratch/log"; fail "an https address is refused"; }
[ "$(define_for app/Project1 TOVELIN_UPLOAD_URL)" = \
    TOVELIN_UPLOAD_URL=https://files.example.org/upload/ ] ||
    fail "the window program is not built for the https address: $(define_for app/Project1 TOVELIN_UPLOAD_URL)"
[ "$(define_for cli/main TOVELIN_UPLOAD_URL)" = \
    TOVELIN_UPLOAD_URL=https://files.example.org/upload/ ] ||
    fail "tovelin-upload is not built for the https address"
[ "$(define_for ui/Unit2 TOVELIN_ABOUT_URL)" = TOVELIN_ABOUT_URL=https://files.example.org/ ] ||
    fail "the About address does not follow: $(define_for ui/Unit2 TOVELIN_ABOUT_URL)"

# Pointed elsewhere later, the same build follows with its About address.
configure -DTOVELIN_UPLOAD_URL=https://other.example.net:8443/upload/ || fail "reconfigure failed"
[ "$(define_for ui/Unit2 TOVELIN_ABOUT_URL)" = \
    TOVELIN_ABOUT_URL=https://other.example.net:8443/ ] ||
    fail "the About address kept the old host: $(define_for ui/Unit2 TOVELIN_ABOUT_URL)"

if configure -DTOVELIN_UPLOAD_URL=ftp://files.example.org/upload/; then
    fail "an ftp address is taken"
fi
grep -q "must be an http or https URL" "$scratch/log" || fail "the refusal does not say why"
echo "ok"
