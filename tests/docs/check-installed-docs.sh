#!/bin/sh
# The manual as this build installs it: every relative link of its pages goes to a file
# that is installed too. Then the checker itself on a small manual with one broken link
# and links it must not follow. Usage: check-installed-docs.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1 build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >/dev/null
"$source/scripts/check-doc-links" "$scratch/root/usr/share/doc/tarnwick"
head -1 "$scratch/root/usr/share/doc/tarnwick/README.md" | grep -q "user's manual"

mkdir "$scratch/fixture"
touch "$scratch/fixture/here.png" "$scratch/fixture/other.md"
cat >"$scratch/fixture/page.md" <<'PAGE'
# A page
![here](here.png) [other](other.md#part) [web](https://example.org/x.md) [top](#a-page)
[gone](gone.md "a title")
```
[in code](not-followed.md)
```
PAGE
if out=$("$source/scripts/check-doc-links" "$scratch/fixture"); then
  echo "a broken link passed"
  exit 1
fi
[ "$out" = "page.md: gone.md" ] || { echo "reported: $out"; exit 1; }
