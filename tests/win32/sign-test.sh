#!/usr/bin/env bash
# scripts/sign-windows on a copy of every file the Windows packages ship (the programs, the
# simulator DLL, the setup and, when built, the MSI) with a throw-away certificate made here:
# osslsigncode verify then passes on each, and a second signing replaces the first.
#   sign-test.sh SOURCE BUILD   the source tree and the Windows build folder
# Exit 77 (skipped) when osslsigncode or the setup is missing.
set -euo pipefail

source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
stage="$build/package/corvalinta-updater-$version-win64"
if ! command -v osslsigncode >/dev/null || [ ! -f "$build/corvalinta-updater-$version-setup.exe" ]; then
  echo "sign test: skipped: no osslsigncode or no setup (scripts/build-windows makes it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "sign test: FAILED: $*" >&2; exit 1; }

# A code-signing certificate of its own, valid for a day, and its PFX behind a password file.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Corvalinta test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
echo "throw-away" >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout "file:$work/password" \
  -out "$work/signer.pfx"

files=()
for f in "$stage/corvalinta-updater.exe" "$stage/cvfw.exe" "$stage/vaz-sim.dll" \
  "$build/corvalinta-updater-$version-setup.exe" "$build/corvalinta-updater-$version-x64.msi"; do
  if [ -f "$f" ]; then cp "$f" "$work/"; files+=("$work/${f##*/}"); fi
done
[ ${#files[@]} -ge 4 ] || fail "only ${#files[@]} files to sign"

"$source/scripts/sign-windows" --pfx "$work/signer.pfx" --password-file "$work/password" "${files[@]}" \
  >"$work/sign.txt" || { cat "$work/sign.txt"; fail "sign-windows exited $?"; }
# Again: a release signed twice carries one signature.
"$source/scripts/sign-windows" --pfx "$work/signer.pfx" --password-file "$work/password" "${files[@]}" \
  >"$work/sign.txt" || { cat "$work/sign.txt"; fail "the second sign-windows exited $?"; }
for f in "${files[@]}"; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$f" >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt"; fail "${f##*/} does not verify"; }
  grep -q "CN=Corvalinta test signer" "$work/verify.txt" || fail "${f##*/} is not signed by the test signer"
  [ "$(grep -c '^Signature Index: ' "$work/verify.txt")" -le 1 ] || fail "${f##*/} has more than one signature"
done

rc=0
"$source/scripts/sign-windows" --pfx "$work/signer.pfx" "$work/README.txt" 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "a file that is no PE file: exit $rc, not 2"
rc=0
"$source/scripts/sign-windows" "${files[0]}" 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "no key: exit $rc, not 2"
echo "sign test: ${#files[@]} files signed and verified"
