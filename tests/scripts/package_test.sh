#!/usr/bin/env bash
# scripts/package on an existing build: the .deb's files, their owners and
# modes, its control fields, and (as root) an install and removal in a
# throw-away root.
#   tests/scripts/package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Quick compression: the test looks at the contents, not the size.
deb=$(DPKG_DEB_COMPRESSOR_TYPE=gzip DPKG_DEB_COMPRESSOR_LEVEL=1 "$src/scripts/package" -b "$build" -o "$work")
version=$(sed -n '1s/^zembo (\([^)]*\)).*/\1/p' "$src/dist/debian/changelog")
[ "$deb" = "$work/zembo_${version}_$(dpkg --print-architecture).deb" ] || fail "package named $deb"

# Mode, owner and path of every file (directories aside).
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
-rwxr-xr-x root/root ./usr/bin/zembo
-rwxr-xr-x root/root ./usr/bin/zembo-convert
-rw-r--r-- root/root ./usr/share/applications/zembo.desktop
-rw-r--r-- root/root ./usr/share/bash-completion/completions/zembo
-rw-r--r-- root/root ./usr/share/bash-completion/completions/zembo-convert
-rw-r--r-- root/root ./usr/share/doc/zembo/README.md
-rw-r--r-- root/root ./usr/share/doc/zembo/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/zembo/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/zembo.svg
-rw-r--r-- root/root ./usr/share/man/man1/zembo-convert.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/zembo.1.gz
LIST
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the expected ones"

# The libraries the programs link, as dpkg-shlibdeps found them.
depends=$(dpkg-deb --field "$deb" Depends)
names=" $(echo "$depends" | sed -e 's/ ([^)]*)//g' -e 's/,/ /g') "
for library in libc6 libx11-6 zlib1g libjpeg62-turbo; do
  [[ $names == *" $library "* ]] || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb --field "$deb" Package)" = zembo ] || fail "Package field"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "Version field"
# (Whole outputs first: grep -q ending early would break the pipe.)
description=$(dpkg-deb --field "$deb" Description)
grep -q '^ zembo-convert writes' <<<"$description" || fail "Description: $description"
# No maintainer scripts: nobody's menu entries are added for them.
members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort | tr '\n' ' ')
[ "$members" = './ ./control ./md5sums ' ] || fail "control members: $members"
# The installed entry runs the installed program.
entry=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/zembo.desktop)
grep -qx 'Exec="/usr/bin/zembo" %f' <<<"$entry" || fail "the desktop entry's Exec line: $entry"

if [ "$(id -u)" -eq 0 ]; then
  # A root of its own, with an empty package database: the libraries are
  # the host's, so their dependencies cannot be met there.
  fake=$work/root
  mkdir -p "$fake/var/lib/dpkg/updates" "$fake/var/lib/dpkg/info"
  touch "$fake/var/lib/dpkg/status"
  dpkg --root="$fake" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
    fail "dpkg -i: $(cat "$work/dpkg.log")"
  installed=$("$fake/usr/bin/zembo" --version)
  [ "$installed" = "zembo ${version%-*}" ] || fail "the installed zembo --version: $installed"
  dpkg --root="$fake" --force-script-chrootless -r zembo >"$work/dpkg.log" 2>&1 ||
    fail "dpkg -r: $(cat "$work/dpkg.log")"
  left=$(cd "$fake" && find . -path ./var -prune -o -type f -print)
  [ -z "$left" ] || fail "left after removal: $left"
fi
echo "ok: $deb"
