#!/usr/bin/env bash
# Makes the signed test installers from an unsigned one, with fresh keys every time:
#   ca.der          the test root, which the tests add to the ROOT store
#   trusted.exe     signed by a leaf of that root; its thumbprint is in trusted.sha1
#   other.exe       signed by another leaf of the same root (valid, but not a trusted signer)
#   foreign.exe     signed by a leaf of a root nobody trusts
#   unsigned.exe    the input as it is
#   tampered.exe    trusted.exe with one byte of its code changed after signing
# Usage: make_signed_installers.sh <unsigned.exe> <output folder>
set -euo pipefail
in=$1
out=$2
mkdir -p "$out"
cd "$out"
rm -f ./*.pem ./*.key ./*.der ./*.exe ./*.sha1 ./*.srl ./*.cnf

cat > ext.cnf <<'CNF'
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

make_root() { # name cn
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=$2" \
        -keyout "$1.key" -out "$1.pem" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_leaf() { # name cn root
    openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$1.key" -out "$1.csr" \
        2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -sha256 \
        -days 30 -extfile ext.cnf -extensions leaf -out "$1.pem" 2>/dev/null
    rm -f "$1.csr"
}
sign() { # leaf root output
    cat "$1.pem" "$2.pem" > "$1-chain.pem"
    osslsigncode sign -certs "$1-chain.pem" -key "$1.key" -h sha256 -n "Test installer" \
        -in "$in" -out "$3" >/dev/null
}
thumbprint() {
    openssl x509 -in "$1.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'
}

make_root root "Logmode Test Root"
make_root foreign-root "Logmode Foreign Root"
make_leaf signer "Logmode Test Signer" root
make_leaf other "Logmode Other Signer" root
make_leaf foreign "Logmode Foreign Signer" foreign-root

openssl x509 -in root.pem -outform DER -out ca.der
sign signer root trusted.exe
sign other root other.exe
sign foreign foreign-root foreign.exe
cp "$in" unsigned.exe
cp trusted.exe tampered.exe
# A byte well inside the first section: covered by the signed digest.
orig=$(dd if=tampered.exe bs=1 skip=1100 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
printf "$(printf '\\%03o' $(( (orig + 1) % 256 )))" | dd of=tampered.exe bs=1 seek=1100 conv=notrunc 2>/dev/null
thumbprint signer > trusted.sha1
thumbprint other > other.sha1
thumbprint foreign > foreign.sha1
