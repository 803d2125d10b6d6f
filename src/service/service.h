// The service table and its entries.
#pragma once
#include <cstddef>
#include <span>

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

// One command line (argv[1] the service, argv[2] the command) against a
// table; service_main runs it against service_table.
int run_service_command(std::span<const service_entry> table, int argc, char **argv);
