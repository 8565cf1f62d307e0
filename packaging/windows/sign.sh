#!/bin/sh
# sign.sh <osslsigncode> <key> <cert> <file>: signs the file in place (Authenticode, SHA-256).
set -eu
"$1" sign -h sha256 -key "$2" -certs "$3" -n "TAV J2534" -in "$4" -out "$4.signed" >/dev/null
mv "$4.signed" "$4"
