// Removed once the POSIX backend lands.
