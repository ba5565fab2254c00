#!/usr/bin/env bash
# Makes the signed installers the Wine tests check, from the fake installer:
#   unsigned.exe     as built
#   signed.exe       signed by "Nalvo Chat" under a test root made here; signed.pin holds the
#                    SHA-256 of its signing key (SubjectPublicKeyInfo), the value to pin
#   other.exe        signed by "Other Publisher" under the same root
#   tampered.exe     signed.exe with one byte of its code changed after signing
#   samename.exe     signed by another "Nalvo Chat" certificate (another key) under the same root
#   selfmade.exe     signed by a self-signed "Nalvo Chat" certificate
#   foreignroot.exe  signed by "Nalvo Chat" under a second, untrusted root of the same name
#   root.cer         the test root (DER), which a test may add to the trusted roots
#   signed.crt       signed.exe's signing certificate (PEM), for the key pin's own tests
# Usage: sign_fixtures.sh FAKE_INSTALLER.exe OUT_DIR
set -euo pipefail
in=$1 out=$2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
root() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.crt" -days 30 -subj "/CN=Nalvo Test Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
root root
root foreign
cat >leaf.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
EXT
sign() {
  local cn=$1 name=$2 ca=${3:-root}
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$ca.crt" -CAkey "$ca.key" -CAcreateserial -days 30 -extfile leaf.ext \
    -out "$name.crt" 2>/dev/null
  rm -f "$out/$name.exe"
  osslsigncode sign -certs "$name.crt" -key "$name.key" -h sha256 -in "$in" -out "$out/$name.exe" >/dev/null
}
cp "$in" "$out/unsigned.exe"
sign "Nalvo Chat" signed
sign "Other Publisher" other
sign "Nalvo Chat" samename
sign "Nalvo Chat" foreignroot foreign
openssl req -x509 -newkey rsa:2048 -nodes -keyout selfmade.key -out selfmade.crt -days 30 -subj "/CN=Nalvo Chat" \
  -addext "basicConstraints=CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
rm -f "$out/selfmade.exe"
osslsigncode sign -certs selfmade.crt -key selfmade.key -h sha256 -in "$in" -out "$out/selfmade.exe" >/dev/null
cp "$out/signed.exe" "$out/tampered.exe"
# One byte inside the first section (past the headers), which the signature's digest covers.
printf '\xCC' | dd of="$out/tampered.exe" bs=1 seek=$((0x400 + 64)) conv=notrunc status=none
openssl x509 -in root.crt -outform DER -out "$out/root.cer"
cp signed.crt "$out/signed.crt"
openssl x509 -in signed.crt -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r \
  | cut -d' ' -f1 >"$out/signed.pin"
cmp -s "$out/signed.exe" "$out/tampered.exe" && { echo "tampering changed nothing" >&2; exit 1; }
exit 0
