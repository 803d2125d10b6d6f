// The data files are assembled in as they are, each ended by a NUL; the
// assembler finds them through the compiler's include path (src/).  The
// build rebuilds this file when a data file changes (CMakeLists.txt).
#include "services/dnsmasq_lists.h"

#define QV_TEXT(sym, file) \
	asm(".section .rodata\n.global " #sym "\n.type " #sym ", %object\n" #sym ":\n" \
	    ".incbin \"services/data/" file "\"\n.byte 0\n.size " #sym ", . - " #sym "\n.previous\n")

QV_TEXT(ms_telemetry_domains, "ms_telemetry.txt");
QV_TEXT(ubnt_telemetry_domains, "ubnt_telemetry.txt");
QV_TEXT(no_doh_domains, "no_doh.txt");
