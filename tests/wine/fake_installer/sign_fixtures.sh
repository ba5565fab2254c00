#!/usr/bin/env bash
# Makes the signed installers the Wine tests check, from the fake installer:
#   unsigned.exe   as built
#   signed.exe     signed by "Nalvo Chat" under a test root made here
#   other.exe      signed by "Other Publisher" under the same root
#   tampered.exe   signed.exe with one byte of its code changed after signing
#   root.cer       the test root (DER), which a test may add to the trusted roots
# Usage: sign_fixtures.sh FAKE_INSTALLER.exe OUT_DIR
set -euo pipefail
in=$1 out=$2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.crt -days 30 -subj "/CN=Nalvo Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
cat >leaf.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
EXT
sign() {
  local cn=$1 name=$2
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA root.crt -CAkey root.key -CAcreateserial -days 30 -extfile leaf.ext \
    -out "$name.crt" 2>/dev/null
  rm -f "$out/$name.exe"
  osslsigncode sign -certs "$name.crt" -key "$name.key" -h sha256 -in "$in" -out "$out/$name.exe" >/dev/null
}
cp "$in" "$out/unsigned.exe"
sign "Nalvo Chat" signed
sign "Other Publisher" other
cp "$out/signed.exe" "$out/tampered.exe"
# One byte inside the first section (past the headers), which the signature's digest covers.
printf '\xCC' | dd of="$out/tampered.exe" bs=1 seek=$((0x400 + 64)) conv=notrunc status=none
openssl x509 -in root.crt -outform DER -out "$out/root.cer"
cmp -s "$out/signed.exe" "$out/tampered.exe" && { echo "tampering changed nothing" >&2; exit 1; }
exit 0
