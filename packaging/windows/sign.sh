#!/bin/sh
# sign.sh <osslsigncode> <key> <cert> <file> [timestamp URL]: signs the file in place
# (Authenticode, SHA-256). With an RFC 3161 timestamp server the signature stays valid after the
# certificate expires; without one it expires with the certificate.
set -eu
if [ -n "${5:-}" ]; then
    "$1" sign -h sha256 -key "$2" -certs "$3" -n "TAV J2534" -ts "$5" -in "$4" -out "$4.signed" >/dev/null
else
    "$1" sign -h sha256 -key "$2" -certs "$3" -n "TAV J2534" -in "$4" -out "$4.signed" >/dev/null
fi
mv "$4.signed" "$4"
