#!/usr/bin/env bash
# Builds the Debian package from a built tree with CPack, unpacks it into a scratch root and
# checks what a user would get: the exact file list (no test, bench or helper programs),
# Depends, the unpacked tarnwick-record's --version and --help, the desktop entry, the
# AppStream metainfo, the manual pages, and lintian without errors.
#   tests/package/package_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps appstreamcli desktop-file-validate lintian man; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/deps.sh installs it)"
done

work=$(mktemp -d /tmp/tarnwick-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[ -n "$version" ] || fail "the package has no Version"
[ "$(basename "$deb")" = "tarnwick_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = tarnwick ] || fail "package name"

# Exactly these files; icons in whatever sizes the skin has.
root=$work/root
dpkg-deb -x "$deb" "$root"
(cd "$root" && find . -type f -o -type l | sort) >"$work/files"
expected=(
  ./usr/bin/tarnwick
  ./usr/bin/tarnwick-record
  ./usr/share/applications/io.github.tarnwick.Tarnwick.desktop
  ./usr/share/doc/tarnwick/changelog.gz
  ./usr/share/doc/tarnwick/copyright
  ./usr/share/doc/tarnwick/user-guide.html
  ./usr/share/man/man1/tarnwick-record.1.gz
  ./usr/share/man/man1/tarnwick.1.gz
  ./usr/share/metainfo/io.github.tarnwick.Tarnwick.metainfo.xml
)
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/files" || fail "$file is not in the package"
done
grep -q '^\./usr/share/icons/hicolor/[0-9]*x[0-9]*/apps/tarnwick\.png$' "$work/files" ||
  fail "no hicolor icon in the package"
unexpected=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") "$work/files" |
  grep -v '^\./usr/share/icons/hicolor/[0-9]*x[0-9]*/apps/tarnwick\.png$' || true)
[ -z "$unexpected" ] || fail "files that do not belong in the package:"$'\n'"$unexpected"

# Depends: what the programs link, LAME (opened at run time), never a development package.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
has_dependency() { grep -Eq "(^|, )$1( |,|$)" <<<"$depends"; }
for need in libmp3lame0 libpulse0 libqt6core6 libqt6gui6 libqt6widgets6 libc6; do
  has_dependency "$need" || fail "Depends lacks $need"
done
# Every Qt library a program links has its runtime package there (libQt6Network.so.6 ->
# libqt6network6).
for lib in $(readelf -d "$root"/usr/bin/* | sed -n 's/.*Shared library: \[libQt6\([A-Za-z]*\)\.so\.6\]/\1/p' | sort -u); do
  has_dependency "libqt6${lib,,}6" || fail "a program links libQt6$lib.so.6 but Depends lacks libqt6${lib,,}6"
done
! grep -q -- '-dev\b' <<<"$depends" || fail "Depends names a development package"

# Both programs are hardened: full RELRO (BIND_NOW), a stack protector and the C library's
# fortified calls.
for program in "$root"/usr/bin/tarnwick "$root"/usr/bin/tarnwick-record; do
  name=${program##*/}
  readelf -lW "$program" | grep -q GNU_RELRO || fail "$name has no RELRO segment"
  readelf -dW "$program" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$name is not linked with -z now"
  symbols=$(readelf -sW --dyn-syms "$program")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  grep -Eq '__[a-z0-9_]+_chk@' <<<"$symbols" || fail "$name calls no fortified function"
done

# The unpacked recorder answers --version with the package's version, and --help lists it.
recorder=$root/usr/bin/tarnwick-record
out=$("$recorder" --version) || fail "tarnwick-record --version failed"
[ "$out" = "tarnwick-record $version" ] || fail "tarnwick-record --version said \"$out\", package is $version"
help=$("$recorder" --help) || fail "tarnwick-record --help failed"
grep -q -- '--version' <<<"$help" || fail "--help does not mention --version"
status=0; "$recorder" --version=1 >/dev/null 2>&1 || status=$?
[ $status -eq 2 ] || fail "tarnwick-record --version=1 ended with $status, not 2"

# Desktop entry and metainfo agree with each other and with the package.
desktop=$root/usr/share/applications/io.github.tarnwick.Tarnwick.desktop
metainfo=$root/usr/share/metainfo/io.github.tarnwick.Tarnwick.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate"
icon=$(sed -n 's/^Icon=//p' "$desktop")
grep -q "^\./usr/share/icons/hicolor/.*/apps/$icon\.png$" "$work/files" || fail "Icon=$icon is not in the package"
[ "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")" = tarnwick ] || fail "Exec= is not tarnwick"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q '<launchable type="desktop-id">io.github.tarnwick.Tarnwick.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch the installed desktop entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's newest release is not $version"
# Each screenshot address names a picture kept in packaging/screenshots/, of the size given.
sources=$(cd "$(dirname "$0")/../.." && pwd)
shots=$(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">https://tarnwick.github.io/screenshots/\([^<]*\)</image>.*|\1 \2 \3|p' "$metainfo")
[ -n "$shots" ] && [ "$(wc -l <<<"$shots")" -eq "$(grep -c '<image' "$metainfo")" ] ||
  fail "every screenshot must be https://tarnwick.github.io/screenshots/<name> with its width and height"
while read -r width height name; do
  picture=$sources/packaging/screenshots/$name
  [ -f "$picture" ] || fail "screenshot $name is not in packaging/screenshots/"
  file "$picture" | grep -q "PNG image data, $width x $height," || fail "screenshot $name is not $width x $height"
done <<<"$shots"

# Manual pages format without a warning and name the options the program has.
for page in tarnwick tarnwick-record; do
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err") ||
    fail "man $page"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man $page warns"; }
  grep -q "EXIT STATUS" <<<"$text" || fail "man $page has no EXIT STATUS"
done
man_record=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/tarnwick-record.1.gz" 2>/dev/null)
for option in $(grep -o -- '--[a-z-]*' <<<"$help" | sort -u); do
  grep -q -- "$option" <<<"$man_record" || fail "tarnwick-record(1) does not describe $option"
done

# lintian: no errors. Warnings are printed for the reader.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
! grep -q '^E: ' "$work/lintian.txt" || fail "lintian reports errors"
echo "package $(basename "$deb") checked"
