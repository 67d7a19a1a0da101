#!/usr/bin/env bash
# Builds the Debian package and checks it: its contents, lintian (no errors), and, unpacked into
# a scratch folder, that every program in it answers --version without a display, that every
# program has a manual page that renders without warnings, and that the desktop entry and the
# software-centre data validate.
#   scripts/check-package.sh [BUILD_DIR]   (default: build, already configured)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build=$root/$build
fail() {
  echo "check-package: FAIL: $*" >&2
  exit 1
}
for tool in dpkg-deb lintian man appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh test installs it)"
done

cmake --build "$build" -j"$(nproc)" --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/krt01-configure_${version}_amd64.deb
[[ -f $deb ]] || fail "$deb was not built"

echo "--- $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "--- lintian"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb --extract "$deb" "$tmp/root"
cd "$tmp/root"

passes=0
ok() {
  echo "ok: $*"
  passes=$((passes + 1))
}

# Every program: --version without a display, and a manual page.
programs=(usr/bin/*)
[[ -x ${programs[0]} ]] || fail "the package holds no programs"
for program in "${programs[@]}"; do
  name=${program##*/}
  page=usr/share/man/man1/$name.1.gz
  [[ -f $page ]] || fail "$name has no manual page"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "./$program" --version 2>&1) ||
    fail "$name --version: exit status $?: $out"
  [[ ${out%%$'\n'*} == "$name $version" ]] ||
    fail "$name --version says '${out%%$'\n'*}', not '$name $version'"
  ok "$name --version: $out"
done

for page in usr/share/man/man1/*; do
  warnings=$(MANWIDTH=80 man --warnings=all -l "$page" 2>&1 >/dev/null)
  warnings+=$(zcat "$page" | groff -ww -z -man 2>&1)
  [[ -z $warnings ]] || fail "$page: $warnings"
  ok "$page renders without warnings"
done

desktop=usr/share/applications/krt01-configure.desktop
desktop-file-validate "$desktop" || fail "$desktop does not validate"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x usr/bin/$exec_name ]] || fail "the desktop entry starts '$exec_name', which is not in the package"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "no icon '$icon'"
ok "$desktop validates, its program and icon are there"

metainfo=(usr/share/metainfo/*.metainfo.xml)
[[ ${#metainfo[@]} -eq 1 && -f ${metainfo[0]} ]] || fail "not one metainfo file: ${metainfo[*]}"
appstreamcli validate --no-net --explain "${metainfo[0]}" || fail "${metainfo[0]} does not validate"
id=$(basename "${metainfo[0]}" .metainfo.xml)
grep -q "<id>$id</id>" "${metainfo[0]}" || fail "${metainfo[0]} is not named after its id"
grep -q "<launchable type=\"desktop-id\">${desktop##*/}</launchable>" "${metainfo[0]}" ||
  fail "${metainfo[0]} does not launch ${desktop##*/}"
grep -q "<release version=\"$version\"" "${metainfo[0]}" ||
  fail "${metainfo[0]} has no release $version"
ok "${metainfo[0]} validates"

for doc in README.md copyright changelog.gz; do
  [[ -f usr/share/doc/krt01-configure/$doc ]] || fail "no usr/share/doc/krt01-configure/$doc"
done
ok "README, copyright and changelog are there"

fields=$(dpkg-deb --field "$deb" Depends Recommends)
for want in "Depends: .*libqt6widgets6" "Depends: .*libudev1" "Recommends: .*qt6-wayland"; do
  grep -Eq "$want" <<<"$fields" || fail "the package's fields lack '$want': $fields"
done
ok "dependencies from the programs and libudev, which they load; Wayland recommended"

echo "check-package: $passes passed, 0 failed"
