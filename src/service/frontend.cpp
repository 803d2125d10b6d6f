// The front end: event scripts that are links to rc, and the commands that
// start and stop services from scripts and from init.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/nvram.h"
#include "service/applets.h"

namespace {

const char *base_name(const char *path)
{
	const char *slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}

// service <name> <command> <args...>, in this process.
int run_service(const char *name, const char *command, int argc, char **argv)
{
	std::vector<char *> args = { const_cast<char *>("service"), const_cast<char *>(name),
				     const_cast<char *>(command) };
	for (int i = 0; i < argc; i++)
		args.push_back(argv[i]);
	args.push_back(nullptr);
	return service_main((int)args.size() - 1, args.data());
}

// The same in a child of its own; wait: its result, else once detached 0.
int run_service_child(const char *name, const char *command, int argc, char **argv, bool wait)
{
	fflush(nullptr);
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		if (!wait) {
			// Its own session, a grandchild that init adopts, and no
			// descriptor of the caller's that it could keep open.
			setsid();
			if (fork() != 0)
				_exit(0);
			int null = open("/dev/null", O_RDWR | O_CLOEXEC);
			if (null >= 0) {
				dup2(null, STDIN_FILENO);
				dup2(null, STDOUT_FILENO);
				dup2(null, STDERR_FILENO);
			}
		}
		int r = run_service(name, command, argc, argv);
		fflush(nullptr);
		_exit(r & 0xff);
	}
	int status;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	if (!wait)
		return 0;
	return WIFEXITED(status) ? (signed char)WEXITSTATUS(status) : -1;
}

// Event scripts by the name they are run as, and the main routine that
// takes the event.
struct event_script {
	const char *link;
	const char *service;
};

const event_script event_scripts[] = {
	{ "dhcpc", "dhcpc" },		 // /tmp/dhcpc: the WAN's DHCP client
	{ "dhcpc_tv", "dhcpc_tv" },	 // /tmp/dhcpc_tv: the second DHCP client of the PPP links
	{ "ip-up", "ipup" },		 // /tmp/ppp/ip-up: pppd, link up
	{ "ip-down", "ipdown" },	 // /tmp/ppp/ip-down: pppd, link down
	{ "dhcp6c-state", "dhcp6c_state" }, // /sbin/dhcp6c-state: the DHCPv6 client
	{ "filter", "filter" },		 // /sbin/filter: time-of-day restriction cron lines
	// The PPPoE server's link scripts: the session list and peer account.
	{ "addpppoeconnected", "addpppoeconnected" },
	{ "delpppoeconnected", "delpppoeconnected" },
	{ "addpppoetime", "addpppoetime" },
	{ "ddns_success", "ddns_success" }, // inadyn, after a successful update
};

// set-pppoepid <index> [pid]: pppoecd tells which process runs connection
// <index> (0 or 1); without a pid, it is the caller.  disconnected_pppoe
// kills that process when the connection is restarted.
int set_pppoepid(int argc, char **argv)
{
	const char *index = argc > 1 ? argv[1] : "0";
	if (strcmp(index, "0") && strcmp(index, "1")) {
		fprintf(stderr, "set-pppoepid: connection index must be 0 or 1\n");
		return -1;
	}
	long pid = getppid();
	if (argc > 2) {
		char *end;
		pid = strtol(argv[2], &end, 10);
		if (end == argv[2] || *end || pid <= 1 || pid > 4194304) {
			fprintf(stderr, "set-pppoepid: %s is not a process id\n", argv[2]);
			return -1;
		}
	}
	return nvram_nseti((int)pid, "pppoe_pid%s", index) ? -1 : 0;
}

// What startservices starts (in this order) and stopservices stops (in the
// reverse order): the LAN-side daemons that the boot sequence does not
// start itself.
const char *const lan_services[] = {
	"dnsmasq", "cron", "sshd", "telnetd", "snmp", "wol", "notifier", "nstxd",
};

}

int rc_main(int argc, char **argv)
{
	const char *self = argc > 0 && argv[0] ? base_name(argv[0]) : "rc";
	if (!strcmp(self, "rc")) {
		// rc <service> <command> <args...> is service's own command line.
		return service_main(argc, argv);
	}
	if (!strcmp(self, "set-pppoepid"))
		return set_pppoepid(argc, argv);
	for (const event_script &e : event_scripts)
		if (!strcmp(self, e.link))
			return run_service(e.service, "main", argc - 1, argv + 1);
	fprintf(stderr, "%s: not a command of this program\n", self);
	return -1;
}

// startservice <name> [-f]: service <name> start [-f].
int startservice_main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: startservice <service> [-f]\n");
		return -1;
	}
	return run_service(argv[1], "start", argc - 2, argv + 2);
}

int stopservice_main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: stopservice <service>\n");
		return -1;
	}
	return run_service(argv[1], "stop", argc - 2, argv + 2);
}

// startservice_f <name> [-f]: the same start, detached; returns at once.
int startservice_f_main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: startservice_f <service> [-f]\n");
		return -1;
	}
	return run_service_child(argv[1], "start", argc - 2, argv + 2, false);
}

// Each service in a child of its own, so that one that dies takes no other
// with it.
int startservices_main(int, char **)
{
	for (const char *name : lan_services)
		run_service_child(name, "start", 0, nullptr, true);
	return 0;
}

int stopservices_main(int, char **)
{
	for (size_t i = sizeof lan_services / sizeof lan_services[0]; i-- > 0;)
		run_service_child(lan_services[i], "stop", 0, nullptr, true);
	return 0;
}
