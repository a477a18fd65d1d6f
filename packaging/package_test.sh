#!/usr/bin/env bash
# Builds the Debian package of the build folder $1 (package $2, Debian version $3) into a
# temporary folder, checks what it holds and runs lintian on it: any lintian error fails.
# Skipped (77) where dpkg-deb is missing.
set -euo pipefail
build=$1 package=$2 version=$3
command -v dpkg-deb >/dev/null || { echo "package test: no dpkg-deb, skipped"; exit 77; }
fail() { echo "package test: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "lintian is missing: scripts/setup.sh installs it"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" ||
  { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/"${package}"_"${version}"_*.deb) || fail "no ${package}_${version}_*.deb made"
contents=$(dpkg-deb -c "$deb")
echo "$contents"

docs=usr/share/doc/$package
icons=usr/share/icons/hicolor
for file in usr/bin/tallen usr/bin/fennock usr/share/man/man1/tallen.1.gz \
  usr/share/man/man1/fennock.1.gz usr/share/applications/tallen.desktop \
  $icons/16x16/apps/tallen.png $icons/32x32/apps/tallen.png $icons/48x48/apps/tallen.png \
  $icons/64x64/apps/tallen.png $icons/128x128/apps/tallen.png $icons/scalable/apps/tallen.svg \
  "$docs/copyright" "$docs/README.md" "$docs/changelog.Debian.gz"; do
  grep -q " \./$file\$" <<<"$contents" || fail "$file is not in the package"
done
# Unpacked by root or by apt, every file must belong to root, not to whoever built it.
strangers=$(awk '$2 != "root/root"' <<<"$contents")
[ -z "$strangers" ] || fail "files not owned by root/root: $strangers"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in fonts-ipafont-gothic libopencv-core libqt5widgets5 libc6; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package is not version $version"

tree=$out/tree
dpkg-deb -x "$deb" "$tree"
entry=$(zcat "$tree/$docs/changelog.Debian.gz" | head -n 1)
[[ $entry == "$package ($version) "* ]] ||
  fail "the changelog's first entry is '$entry', not $package ($version): add an entry"

for program in tallen fennock; do
  page=$(zcat "$tree/usr/share/man/man1/$program.1.gz")
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT '"EXIT STATUS"' EXAMPLES; do
    grep -qx "\.SH $section" <<<"$page" || fail "$program.1 has no section $section"
  done
  # The synopsis is the program's own usage line, not an empty section.
  sed -n '/^\.SH SYNOPSIS/,/^\.SH/p' <<<"$page" | grep -q "^\.B $program\$" ||
    fail "$program.1 has no usage line in its SYNOPSIS"
done

grep -q '^Keywords=.\+;$' "$tree/usr/share/applications/tallen.desktop" ||
  fail "tallen.desktop has no Keywords="

# lintian's exit status is 2 for an error; warnings are printed but pass.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors (above)"
echo "package test: $(basename "$deb") is complete and lintian reports no error"
