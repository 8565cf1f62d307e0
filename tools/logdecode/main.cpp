// tav_logdecode <file>: prints the text of a scrambled daily log.
#include "tools/logdecode/log_decode.h"

#include <cstdio>

int main(int argc, char** argv) {
    return RunLogDecode(argc, argv, stdout, stderr);
}
