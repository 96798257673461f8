#!/bin/sh
# Installs the build into a scratch prefix and checks that every file lands where a Linux
# desktop looks for it. Usage: check_install.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/usr" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

for program in tovelin tovelin-upload tovelin-host; do
    [ -x "$scratch/usr/bin/$program" ] || fail "bin/$program is not installed"
done

# The TLS module sits where the programs' run path, relative to their folder, leads.
module=$scratch/usr/lib/tovelin/libtovelin-tls.so
[ -f "$module" ] || fail "lib/tovelin/libtovelin-tls.so is not installed"
for program in tovelin tovelin-upload; do
    runpath=$(readelf -d "$scratch/usr/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case "$runpath" in
        '$ORIGIN/'*) ;;
        *) fail "bin/$program has no run path relative to itself: '$runpath'" ;;
    esac
    folder=$(printf '%s\n' "$runpath" | sed "s#^\\\$ORIGIN#$scratch/usr/bin#")
    [ "$(realpath "$folder/libtovelin-tls.so")" = "$(realpath "$module")" ] ||
        fail "bin/$program does not find the TLS module along '$runpath'"
done

desktop="$scratch/usr/share/applications/org.tovelin.Tovelin.desktop"
metainfo="$scratch/usr/share/metainfo/org.tovelin.Tovelin.metainfo.xml"
[ -f "$desktop" ] || fail "desktop entry missing"
[ -f "$metainfo" ] || fail "metainfo missing"
desktop-file-validate "$desktop" || fail "installed desktop entry does not validate"
appstreamcli validate --no-net "$metainfo" || fail "installed metainfo does not validate"

# The entry's program and icon must be the ones installed next to it.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$scratch/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line names no installed program"
grep -qx 'Name=Tovelin' "$desktop" || fail "Name is not Tovelin"
grep -q '^Categories=.*Network;' "$desktop" || fail "Categories lack Network"
# "Open With" hands the entry the file.
[ "$exec_line" = "tovelin %f" ] || fail "Exec=$exec_line does not take a file"

# The file manager's menu offers the upload on every file, through the installed program.
service="$scratch/usr/share/kio/servicemenus/org.tovelin.Tovelin.upload.desktop"
[ -f "$service" ] || fail "service menu missing"
grep -qx 'MimeType=all/allfiles;' "$service" || fail "service menu is not on every file"
grep -qx 'Name=Загрузить в Tovelin' "$service" || fail "service menu caption"
service_exec=$(sed -n 's/^Exec=//p' "$service")
[ "$service_exec" = "tovelin %f" ] || fail "service menu Exec=$service_exec"

for size in 48 128 256; do
    png="$scratch/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}px icon named $icon"
    file "$png" | grep -q "PNG image data, $size x $size" || fail "$png is not ${size}x${size}"
done
echo "install layout ok"
