#!/usr/bin/env bash
# Unpacks a Debian release's libjs-chart.js into DIR (once; later runs find it
# there), so that the page's plots can be drawn with the chart library that
# release ships. Everything fetched is checked as apt checks it: the release's
# InRelease signed by the Debian archive's key, then the package index by its
# SHA-256 in there, then the package by its SHA-256 in the index.
#
#   release_chart_js.sh RELEASE DIR      e.g. release_chart_js.sh bullseye build/chart-bullseye
#
# Prints the library's path inside DIR. Exit 77 (skipped, saying why) when the
# archive cannot be reached; 1 when something fetched does not check out.
set -euo pipefail
release=$1 dir=$2
mirror=${BV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

library() {
  for name in chart.min.js Chart.min.js; do
    [ -f "$dir/usr/share/javascript/chart.js/$name" ] && { echo "$dir/usr/share/javascript/chart.js/$name"; return 0; }
  done
  return 1
}
library && exit 0

for tool in curl gpgv xz dpkg-deb sha256sum; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
[ -r "$keyring" ] || { echo "skipped: needs debian-archive-keyring"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fetch() { curl -fsS --retry 2 --max-time 120 -o "$2" "$mirror/$1"; }
fetch "dists/$release/InRelease" "$work/InRelease" \
  || { echo "skipped: $mirror cannot be reached"; exit 77; }
gpgv --keyring "$keyring" --output "$work/Release" "$work/InRelease" 2>"$work/gpgv.log" \
  || { cat "$work/gpgv.log"; echo "FAIL: $release's InRelease is not signed by the archive's key"; exit 1; }

index=main/binary-all/Packages.xz
index_sum=$(awk -v f="$index" '/^SHA256:/ { in_sha = 1; next } /^[^ ]/ { in_sha = 0 } in_sha && $3 == f { print $1 }' "$work/Release")
[ -n "$index_sum" ] || { echo "FAIL: no $index in $release's Release"; exit 1; }
fetch "dists/$release/$index" "$work/Packages.xz"
echo "$index_sum  $work/Packages.xz" | sha256sum -c --quiet - || { echo "FAIL: $index does not match its sum"; exit 1; }

read -r filename package_sum < <(xz -dc "$work/Packages.xz" | awk '
  /^Package: / { p = ($2 == "libjs-chart.js") }
  p && /^Filename: / { f = $2 } p && /^SHA256: / { s = $2 }
  /^$/ && p && f != "" { print f, s; exit }')
[ -n "${filename:-}" ] || { echo "FAIL: no libjs-chart.js in $release"; exit 1; }
fetch "$filename" "$work/package.deb"
echo "$package_sum  $work/package.deb" | sha256sum -c --quiet - || { echo "FAIL: $filename does not match its sum"; exit 1; }

mkdir -p "$dir"
dpkg-deb -x "$work/package.deb" "$dir"
library || { echo "FAIL: $filename holds no chart.js/chart.min.js nor Chart.min.js"; exit 1; }
