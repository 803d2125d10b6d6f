/*
 * Writes single tunables below /proc/sys and lists the writable ones to a callback. sysctl_apply
 * itself changes nothing: what happens to a tunable is up to fn, which gets priv and mode as they
 * came.
 */
#include "platform/sysctl.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/board.h"
#include "platform/fd.h"
#include "platform/files.h"

int writeprocsys(const char *path, std::string_view text)
{
	std::string full = std::string("/proc/sys/") + path;
	return writeproc(full.c_str(), text);
}

int set_ip_forward(char c)
{
	return writeprocsys("net/ipv4/ip_forward", std::string_view(&c, 1));
}

// The directories whose tunables a user may set from the settings.
static const char *const sysctl_dirs[] = {
	"/proc/sys/net/core",
	"/proc/sys/net/ipv4",
	"/proc/sys/net/ipv4/conf/all",
	"/proc/sys/net/ipv4/conf/default",
	"/proc/sys/net/ipv4/neigh/default",
	"/proc/sys/net/ipv6/conf/all",
	"/proc/sys/net/ipv6/conf/default",
	"/proc/sys/net/netfilter",
	"/proc/sys/vm",		// the machine's, not the network namespace's
};

void sysctl_apply(void *priv, sysctl_fn fn, int mode)
{
	for (const char *dir : sysctl_dirs) {
		// The vm tunables act on the whole machine, so they are left alone where the board does
		// not own its kernel.
		if (!strcmp(dir, "/proc/sys/vm") && !board_owns_kernel())
			continue;
		unique_dir d(opendir(dir));
		// A kernel built without a feature lacks its directory, which is no error.
		if (!d)
			continue;
		// "/proc/sys/net/ipv4" names "net.ipv4.<file>".
		std::string prefix = dir + strlen("/proc/sys/");
		for (char &c : prefix)
			if (c == '/')
				c = '.';
		while (dirent *e = readdir(d.get())) {
			if (e->d_name[0] == '.')
				continue;
			std::string path = std::string(dir) + "/" + e->d_name;
			struct stat st;
			// Subdirectories and files without the owner's write bit drop out here.
			if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))
				continue;
			std::string key = prefix + "." + e->d_name;
			// key points into a string that ends with this pass, so fn must copy it to keep it.
			fn(dir, key.c_str(), e->d_name, priv, mode);
		}
	}
}
