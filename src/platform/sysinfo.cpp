/*
 * Asks the system afresh on each call for memory, partitions, interfaces and processors. A failed
 * query still gives a number: 0 for memory and interfaces, 1 for processors, -1 for a partition.
 */
#include "platform/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "platform/fd.h"

long getmemfree()
{
	struct sysinfo si;
	// freeram counts units of mem_unit bytes, so the product is in bytes.
	return sysinfo(&si) == 0 ? (long)(si.freeram * si.mem_unit) : 0;
}

long getmemtotal()
{
	struct sysinfo si;
	return sysinfo(&si) == 0 ? (long)(si.totalram * si.mem_unit) : 0;
}

// Lines of /proc/mtd: mtd3: 00020000 00010000 "RedBoot"
int getMTD(std::string_view name)
{
	unique_file f(fopen("/proc/mtd", "re"));
	if (!f)
		return -1;
	// Comparing with the quotes on makes the whole label count: "Red" does not find "RedBoot".
	std::string quoted = "\"" + std::string(name) + "\"";
	char line[256];
	while (fgets(line, sizeof line, f.get())) {
		int n;
		char label[128];
		if (sscanf(line, "mtd%d: %*s %*s %127s", &n, label) == 2 && quoted == label)
			return n;
	}
	return -1;
}

int getifcount(std::string_view prefix)
{
	unique_dir d(opendir("/sys/class/net"));
	if (!d)
		return 0;
	int n = 0;
	while (dirent *e = readdir(d.get()))
		if (e->d_name[0] != '.' && std::string_view(e->d_name).starts_with(prefix))
			n++;
	return n;
}

int cpu_count()
{
	long n = sysconf(_SC_NPROCESSORS_ONLN);
	return n > 0 ? (int)n : 1;
}
