// One binary, many names: argv[0] picks the applet.
#include <cstdlib>
#include <cstring>

#include "service/applets.h"

struct applet {
	const char *name;
	int (*main)(int argc, char **argv);
};

static const applet applets[] = {
	{ "service",		service_main },
	{ "rc",			rc_main },
	{ "startservice",	startservice_main },
	{ "stopservice",	stopservice_main },
	{ "startservice_f",	startservice_f_main },
	{ "startservices",	startservices_main },
	{ "stopservices",	stopservices_main },
	{ "nvram",		nvram_main },
	{ "upnpd",		upnpd_main },
	{ "redial",		redial_main },
};

int main(int argc, char **argv)
{
	// Daemons run their event scripts with no PATH (openvpn does): the
	// firmware's programs are found all the same.
	setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 0);
	const char *slash = strrchr(argv[0], '/');
	const char *name = slash ? slash + 1 : argv[0];
	for (const applet &a : applets)
		if (!strcmp(name, a.name))
			return a.main(argc, argv) & 0xff;
	// Event scripts are links whose names are paths (/tmp/dhcpc, ...).
	return rc_main(argc, argv) & 0xff;
}
