#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from debian/ (dpkg-buildpackage -us -uc -b, which
# runs the test suite) in a copy of this work tree, puts the .deb in OUT_DIR
# (default: build-deb) and checks it as a distribution would: lintian shows no
# error or warning, the programs are hardened and linked to glibc and the
# terminal library as shared objects, the installed checker finds the installed example clean,
# the guide and the samples are there, the postrm takes the session out of a
# copy of /etc/shells, and no file in the package is dated after the release
# (SOURCE_DATE_EPOCH).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
work=$(mktemp -d "${TMPDIR:-/tmp}/velmorin-deb.XXXXXX")
# The tests that run the programs as other users must reach the build.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

# The files git knows of, as they are in the work tree now.
mkdir "$work/velmorin"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -c -f - 2>/dev/null | tar -x -C "$work/velmorin"
(cd "$work/velmorin" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -n 60 "$work/build.log"; echo "build-deb: dpkg-buildpackage failed"; exit 1; }
grep -E "tests passed|tests failed" "$work/build.log" || true
deb=$(ls "$work"/velmorin_*_*.deb)
mkdir -p "$out"
cp "$deb" "$out/"
deb="$out/$(basename "$deb")"
echo "build-deb: $deb"

status=0
lintian -I --pedantic --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || status=$?
tags=$(grep -v 'running with root privileges' "$work/lintian.txt" || true)
echo "lintian -I --pedantic: ${tags:-no tags}"
[ "$status" = 0 ] || { echo "build-deb: lintian found errors or warnings"; exit 1; }

root="$work/root"
dpkg-deb -x "$deb" "$root"
# Only the menu itself speaks to the terminal.
for program in velmorin velmorin-check velmorin-session; do
  libraries=$(ldd "$root/usr/bin/$program")
  pattern='libc\.so'
  [ "$program" = velmorin ] && pattern='lib(ncursesw|tinfo)\.so'
  grep -q 'libc\.so' <<<"$libraries" && grep -Eq "$pattern" <<<"$libraries" ||
    { echo "build-deb: $program is not linked to glibc (and the terminal library):"; echo "$libraries"; exit 1; }
done
ldd "$root/usr/bin/velmorin" | sed 's/^/  /'
# Hardened as the distribution builds programs: a PIE bound at start with
# read-only relocations, the stack protector and fortified C library calls.
for program in velmorin velmorin-check velmorin-session; do
  binary="$root/usr/bin/$program"
  dynamic=$(readelf -d "$binary")
  headers=$(readelf -lW "$binary")
  symbols=$(readelf -sW --dyn-syms "$binary")
  grep -q 'FLAGS_1.*NOW.*PIE' <<<"$dynamic" && grep -q GNU_RELRO <<<"$headers" &&
    grep -q '__stack_chk_fail' <<<"$symbols" && grep -Eq '__[a-z0-9_]+_chk@' <<<"$symbols" ||
    { echo "build-deb: $program is not hardened (PIE, BIND_NOW, RELRO, stack protector, fortify)"; exit 1; }
done
example="$root/usr/share/doc/velmorin/examples/velmorin.def"
"$root/usr/bin/velmorin-check" "$example" >"$work/check.txt" ||
  { cat "$work/check.txt"; echo "build-deb: the installed example is not clean"; exit 1; }
for file in copyright changelog.gz README.md.gz DEPLOYING.md.gz examples/session.conf \
  examples/velmorin-sshd.conf examples/getty-kiosk.conf examples/velmorin-kiosk-login \
  examples/vt220-25.terminfo; do
  [ -f "$root/usr/share/doc/velmorin/$file" ] || { echo "build-deb: no /usr/share/doc/velmorin/$file"; exit 1; }
done
# The package lists nothing in /etc/shells, and its postrm takes out an
# entry an administrator made, run here as dpkg runs it for a root of its own.
dpkg-deb -e "$deb" "$work/control"
! grep -qs add-shell "$work/control/postinst" || { echo "build-deb: postinst runs add-shell"; exit 1; }
mkdir -p "$work/shells/etc"
printf '/bin/sh\n/usr/bin/velmorin-session\n/usr/bin/bash\n' >"$work/shells/etc/shells"
DPKG_ROOT="$work/shells" sh "$work/control/postrm" remove
[ "$(cat "$work/shells/etc/shells")" = "$(printf '/bin/sh\n/usr/bin/bash')" ] ||
  { echo "build-deb: postrm remove left /etc/shells as:"; cat "$work/shells/etc/shells"; exit 1; }

epoch=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
newer=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -t -v --full-time |
  awk -v limit="$(date -u -d "@$epoch" '+%F %T')" \
  '{ if ($4 " " $5 > limit) print }')
[ -z "$newer" ] || { echo "build-deb: files dated after the release:"; echo "$newer"; exit 1; }
echo "build-deb: package checked ($(dpkg-deb -f "$deb" Maintainer))"
