// The service table and its entries.
#pragma once
#include <cstddef>

struct service_entry {
	const char *name;
	int (*start)();
	const char *(*deps)();	// blank-separated settings keys
	const char *(*proc)();	// name of the service's daemon
	int (*stop)();
	int (*main)(int argc, char **argv);
	int (*restart)();	// native restart
};

extern const service_entry service_table[];
extern const size_t service_count;
