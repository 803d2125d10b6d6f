// service <name> start|stop|restart|main args... [-f], and service shutdown.
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "platform/airbag.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/text.h"
#include "service/applets.h"
#include "service/service.h"
#include "service/stop.h"

namespace {

// The name must match exactly, and the first match in table order wins. The result points into the
// table, or is nullptr for an unknown name.
const service_entry *find_service(std::span<const service_entry> table, const char *name)
{
	for (const service_entry &e : table)
		if (!strcmp(e.name, name))
			return &e;
	return nullptr;
}

// Lines the tags up at column 32, counting tab stops of 8. The name starts at column 8, so "lan"
// ends at 11 and needs three tabs (16, 24, 32), while a name of 16 characters ends at 24 and needs
// one. Names of 24 or more push the tags further right.
void print_listed(const char *name, const char *tags)
{
	size_t len = strlen(name);
	if (len > 15)
		printf("\t%s\t%s\n", name, tags);
	else if (len >= 8)
		printf("\t%s\t\t%s\n", name, tags);
	else
		printf("\t%s\t\t\t%s\n", name, tags);
}

void usage(std::span<const service_entry> table, const char *self)
{
	printf("%s servicename start|stop|restart|shutdown|main args... [-f]\n", self);
	fputs("commands:\n"
	      "start    : starts a registered service\n"
	      "stop     : stops a registered service\n"
	      "restart  : restarts a registered service\n"
	      "shutdown : shutdown all service\n\n"
	      "options:\n"
	      "-f : force start of service, no matter if neccessary\n"
	      "List of services:\n",
	      stdout);
	for (const service_entry &e : table) {
		if (!e.start && !e.stop)
			continue;
		char tags[128] = "";
		if (e.start)
			qv_strncat(tags, sizeof tags, "[start] ");
		if (e.stop)
			qv_strncat(tags, sizeof tags, "[stop] ");
		// The labels follow dispatch: a restart function of the entry's own is native, and stop
		// followed by start is emulated.
		if (e.start && e.stop)
			qv_strncat(tags, sizeof tags, e.restart ? "[restart] (native) " : "[restart] (emulated) ");
		else if (e.restart)
			qv_strncat(tags, sizeof tags, "[restart] (native) ");
		print_listed(e.name, tags);
	}
	fputs("\nList of main routines:\n", stdout);
	for (const service_entry &e : table)
		if (e.main)
			print_listed(e.name, "[main]");
}

// A service with a key list is started only when a key changed since the
// last recorded state, when its daemon is gone, or when forced.
void start_service(const service_entry &e, bool force)
{
	qv_debug(2, "call start for %s\n", e.name);
	if (!e.deps) {
		e.start();
		return;
	}
	const char *keys = e.deps();
	qv_debug(2, "%s_deps exists, check nvram params %s\n", e.name, keys);
	bool needed = nvram_states(keys) != 0;
	// The process is looked up only when no key changed. An entry without proc is therefore
	// started on a changed key or by force alone.
	if (!needed && e.proc) {
		qv_debug(2, "%s_proc exists, check process\n", e.name);
		if (pidof_daemon(e.proc()) == -1) {
			qv_debug(2, "process died or is not existing, trigger restart\n");
			needed = true;
		}
	}
	if (!needed && !force)
		return;
	e.start();
	// What start itself changed belongs to the recorded state.
	nvram_states(keys);
}

// The main routine gets the service name and the words after "main".
int call_main(const service_entry &e, int argc, char **argv)
{
	// For "service filter main a b", argc is 5 and the routine gets { "filter", "a", "b" } with a
	// count of 3. The closing nullptr is not counted. The caller has made sure that argc is at
	// least 3.
	std::vector<char *> args;
	args.reserve(argc - 1);
	args.push_back(argv[1]);
	for (int i = 3; i < argc; i++)
		args.push_back(argv[i]);
	args.push_back(nullptr);
	return e.main(argc - 2, args.data());
}

// Everything down in table order; what the others sit on goes last, the
// LAN itself at the very end.
int shutdown_services(std::span<const service_entry> table)
{
	// The array order is the stop order, whatever the table order is. Names that the table lacks,
	// or that have no stop function, are passed over.
	static const char *const last[] = { "wan", "vlantagging", "bridgesif", "bridging", "syslog", "lan" };
	stop_dhcp_events();
	for (const service_entry &e : table) {
		bool later = false;
		for (const char *name : last)
			later = later || !strcmp(e.name, name);
		if (e.stop && !later)
			e.stop();
	}
	for (const char *name : last) {
		const service_entry *e = find_service(table, name);
		if (e && e->stop)
			e->stop();
	}
	return 0;
}

int dispatch(const service_entry &e, const char *cmd, int argc, char **argv, bool force)
{
	if (!strcmp(cmd, "start") && e.start) {
		start_service(e, force);
		return 0;
	}
	if (!strcmp(cmd, "stop") && e.stop) {
		qv_debug(2, "call stop for %s\n", e.name);
		e.stop();
		return 0;
	}
	if (!strcmp(cmd, "restart") && ((e.start && e.stop) || e.restart)) {
		qv_debug(2, "call restart for %s\n", e.name);
		if (e.restart) {
			e.restart();
		} else {
			// This calls start directly and not through start_service, so the service comes up
			// even if none of its keys changed.
			e.stop();
			e.start();
		}
		return 0;
	}
	if (!strcmp(cmd, "main") && e.main) {
		qv_debug(2, "call main for %s\n", e.name);
		// Only here does the service's own result reach the caller; start, stop and restart give 0
		// whatever their functions return.
		return call_main(e, argc, argv);
	}
	qv_debug(2, "function %s_%s not found\n", cmd, e.name);
	return -1;
}

}

int run_service_command(std::span<const service_entry> table, int argc, char **argv)
{
	airbag_init();
	if (argc < 3 && !(argc == 2 && !strcmp(argv[1], "shutdown"))) {
		usage(table, argc > 0 && argv[0] ? argv[0] : "service");
		return -1;
	}
	const char *name = argv[1];
	qv_debug(2, "call service for %s\n", name);
	// The flag counts only as the word right after the command, as in "service cron start -f".
	// After "main" it is also handed on as an argument.
	bool force = argc > 3 && !strcmp(argv[3], "-f");
	airbag_setpostinfo(name);
	// This has to come before argv[2] is used, since "service shutdown" is accepted with no
	// further word. It also hides a table entry of that name.
	if (!strcmp(name, "shutdown"))
		return shutdown_services(table);

	const service_entry *e = find_service(table, name);
	if (!e) {
		qv_debug(2, "function %s_%s not found\n", argv[2], name);
		fprintf(stderr, "method %s not found\n", name);
		return -1;
	}
	return dispatch(*e, argv[2], argc, argv, force);
}

// The front end comes through here as well, so its argument lists need the service name at index 1
// and the command at index 2.
int service_main(int argc, char **argv)
{
	return run_service_command({ service_table, service_count }, argc, argv);
}
