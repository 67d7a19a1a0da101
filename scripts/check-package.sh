#!/usr/bin/env bash
# Builds the Debian package and checks it: its contents, lintian (no tag down to the info level
# but those explained below), and, unpacked into a scratch folder, that every program in it
# answers --version without a display, that every program has a manual page that renders
# without warnings, that the desktop entry and the software-centre data validate (the latter
# without the network), and that every document of docs/ is there.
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

passes=0
ok() {
  echo "ok: $*"
  passes=$((passes + 1))
}

cmake --build "$build" -j"$(nproc)" --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/krt01-configure_${version}_amd64.deb
[[ -f $deb ]] || fail "$deb was not built"

echo "--- $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# The tags lintian may report, each with why it stays:
#   spelling-error-in-binary characte character, anothe another: not words of the programs'
#     texts. GCC builds short std::string literals ("control character ...", "locked by
#     another program") with 8-byte immediate stores, so the text's pieces sit in the code as
#     "characte" and "r", where lintian's strings finds the first one.
allowed_tags=(
  "spelling-error-in-binary characte character"
  "spelling-error-in-binary anothe another"
)
echo "--- lintian"
lintian --fail-on none --display-info "$deb" >"$build/lintian.out" 2>&1 ||
  fail "lintian did not run: $(tail -n 3 "$build/lintian.out")"
cat "$build/lintian.out"
unexplained=$(grep -E '^[EWI]: ' "$build/lintian.out" |
  sed -E 's/^[EWI]: [^ ]+: //; s/ \[[^]]*\]$//' | sort -u |
  grep -vxF -f <(printf '%s\n' "${allowed_tags[@]}") || true)
[[ -z $unexplained ]] || fail "lintian reports tags not explained here: ${unexplained//$'\n'/; }"
ok "lintian reports nothing down to the info level but the tags explained here"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb --extract "$deb" "$tmp/root"
cd "$tmp/root"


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
  grep -q "^Copyright .* Released under the MIT License\.$" <<<"$out" ||
    fail "$name --version names no copyright and licence: $out"
  ok "$name --version: ${out//$'\n'/ / }"
  # Its shell completion, where bash-completion, zsh and fish look for it.
  for file in "usr/share/bash-completion/completions/$name" "usr/share/zsh/vendor-completions/_$name" \
    "usr/share/fish/vendor_completions.d/$name.fish"; do
    [[ -f $file ]] || fail "no $file"
  done
  bash -n "usr/share/bash-completion/completions/$name" || fail "bash cannot read its completion"
  ok "$name's completion for bash, zsh and fish"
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

doc=usr/share/doc/krt01-configure
for file in README.md copyright changelog.gz; do
  [[ -f $doc/$file ]] || fail "no $doc/$file"
done
# The README links to docs/NAME.md; each is installed where that link finds it.
for file in "$root"/docs/*.md; do
  [[ -f $doc/docs/${file##*/} ]] || fail "no $doc/docs/${file##*/}"
done
grep -q '^License: Expat$' "$doc/copyright" || fail "$doc/copyright names no MIT (Expat) licence"
ok "README, every document of docs/, copyright (MIT) and changelog are there"

fields=$(dpkg-deb --field "$deb" Depends Recommends)
for want in "Depends: .*libqt6widgets6" "Depends: .*libudev1" "Recommends: .*qt6-wayland"; do
  grep -Eq "$want" <<<"$fields" || fail "the package's fields lack '$want': $fields"
done
ok "dependencies from the programs and libudev, which they load; Wayland recommended"

echo "check-package: $passes passed, 0 failed"
