#!/usr/bin/env bash
# Fetches a pinned npm package with `npm pack` into a cache outside the repository, where the build finds
# it: /var/cache/orvane as root, ${XDG_CACHE_HOME:-~/.cache}/orvane otherwise. Nothing is fetched when the
# checked tarball is already there; a tarball whose hash differs is refused and not kept.
#
#   tools/fetch-npm-package.sh PIN_FILE
#
# PIN_FILE holds three lines ORVANE_<NAME>_PACKAGE=, ORVANE_<NAME>_PACKAGE_VERSION= and
# ORVANE_<NAME>_PACKAGE_SHA256=; the build reads the same file.
set -euo pipefail
pin_file=$1
pinned() { sed -n "s/^ORVANE_[A-Z0-9]*_PACKAGE$1=//p" "$pin_file"; }
package=$(pinned "")
version=$(pinned _VERSION)
sha256=$(pinned _SHA256)
if [ -z "$package" ] || [ -z "$version" ] || [ -z "$sha256" ]; then
  echo "setup: $pin_file does not pin a package, its version and its sha256" >&2
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/orvane
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvane
fi
tarball="$cache/$package-$version.tgz"

hash_of() { sha256sum "$1" | cut -d' ' -f1; }

if [ -f "$tarball" ] && [ "$(hash_of "$tarball")" = "$sha256" ]; then
  echo "setup: $package: $tarball already fetched and checked"
  exit 0
fi

mkdir -p "$cache"
download=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$download"' EXIT
echo "setup: $package: fetching $package@$version with npm pack"
if ! (cd "$download" && npm pack --silent "$package@$version" >/dev/null); then
  echo "setup: $package: npm pack $package@$version failed" >&2
  exit 1
fi
fetched="$download/$(basename "$tarball")"
[ -f "$fetched" ] || { echo "setup: $package: npm pack made no $(basename "$tarball")" >&2; exit 1; }
actual=$(hash_of "$fetched")
if [ "$actual" != "$sha256" ]; then
  echo "setup: $package: REFUSED $package@$version: its sha256 is $actual, not the pinned $sha256" \
    "($pin_file); nothing was kept" >&2
  exit 1
fi
mv -f "$fetched" "$tarball"
echo "setup: $package: $tarball fetched, sha256 checked"
