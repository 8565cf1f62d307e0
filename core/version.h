/* The library's version, as PassThruReadVersion gives it and as its version resource carries
   it. Plain macros with a guard: the resource compiler reads this file too. */
#ifndef TAV_CORE_VERSION_H
#define TAV_CORE_VERSION_H

#define TAV_DLL_VERSION_TEXT "1.0.101.01"
#define TAV_DLL_VERSION_NUMBERS 1, 0, 101, 1
#define TAV_COPYRIGHT_TEXT "Copyright 2026 Velmo"

#endif
