// Facts about the machine: memory, flash partitions, interfaces.
#pragma once
#include <string_view>

long getmemfree();	// bytes of free memory
long getmemtotal();	// bytes of memory in all
// The number of the flash partition called name in /proc/mtd ("mtd3"
// gives 3); -1 when there is none.
int getMTD(std::string_view name);
// The number of interfaces whose name begins with prefix.
int getifcount(std::string_view prefix);
// The number of online processors.
int cpu_count();
