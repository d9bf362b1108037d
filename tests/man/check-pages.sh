#!/bin/sh
# Every manual page in DIR (NAME.1, or NAME.1.gz as installed) renders without a warning.
# man exits 0 even when groff warns, so standard error is the verdict.
# Usage: check-pages.sh DIR
set -u
pages=0
bad=0
for page in "$1"/*.1 "$1"/*.1.gz; do
  [ -e "$page" ] || continue
  pages=$((pages + 1))
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings"
    bad=1
  fi
done
if [ "$pages" -eq 0 ]; then
  echo "no manual page in $1"
  exit 1
fi
exit "$bad"
