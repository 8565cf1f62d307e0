#!/bin/sh
# uninstaller.sh <uninstaller> [<osslsigncode> <key> <cert> [timestamp URL]]: run by makensis on
# the uninstaller before it is packed. It gives the uninstaller its own description (NSIS writes
# the installer's version resource into both: the text is replaced by one of the same length,
# in place) and signs it when signing is set up.
set -eu
file=$1
perl -0777 -i -pe '
    my $from = join("\0", split //, "TAV J2534 installer") . "\0";
    my $to = join("\0", split //, "TAV J2534 uninstall") . "\0";
    my $n = () = /\Q$from\E/g;
    die "uninstaller.sh: the description is there $n times, not once\n" if $n != 1;
    s/\Q$from\E/$to/;
' "$file"
if [ $# -ge 4 ]; then
    shift
    exec "$(dirname "$0")/sign.sh" "$1" "$2" "$3" "$file" "${4:-}"
fi
