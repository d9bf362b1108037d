#!/bin/sh
# scripts/deps run by a plain user on a system without sudo, every package missing: it
# names the packages and the way out on standard error, installs nothing, exits 2. The
# user and the package database are stand-ins on PATH, so the check holds for root too.
set -u
deps=$1
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir "$fixture/bin"
printf '#!/bin/sh\necho 1000\n' >"$fixture/bin/id"
printf '#!/bin/sh\nexit 1\n' >"$fixture/bin/dpkg-query"
# An apt-get reached would be a fault: it leaves a mark.
printf '#!/bin/sh\ntouch "%s/ran-apt-get"\n' "$fixture" >"$fixture/bin/apt-get"
chmod +x "$fixture/bin/"*
ln -s "$(command -v grep)" "$fixture/bin/grep"
bash=$(command -v bash)

fail=0
for mode in run test; do
  PATH="$fixture/bin" "$bash" "$deps" "$mode" >"$fixture/out" 2>"$fixture/err"
  rc=$?
  if [ "$rc" -ne 2 ]; then echo "deps $mode: status $rc, not 2"; fail=1; fi
  if ! grep -q 'run as root, or install sudo' "$fixture/err"; then
    echo "deps $mode: no way out on standard error:"; cat "$fixture/err"; fail=1
  fi
  for p in cmake qt6-base-dev fonts-urw-base35; do
    grep -q "$p" "$fixture/err" || { echo "deps $mode: $p not named"; fail=1; }
  done
  if [ "$mode" = test ] && ! grep -q libgtest-dev "$fixture/err"; then
    echo "deps test: libgtest-dev not named"; fail=1
  fi
  if [ "$mode" = run ] && grep -q libgtest-dev "$fixture/err"; then
    echo "deps run: names a test package"; fail=1
  fi
  if ls "$fixture"/ran-* >/dev/null 2>&1; then echo "deps $mode: ran apt-get"; fail=1; fi
done
exit "$fail"
