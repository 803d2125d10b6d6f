// Radios as sysfs shows them: one phyN per radio in /sys/class/ieee80211,
// and a phy80211 link under the network interface of a mac80211 radio.
#include "platform/wifi.h"
#include "platform/fd.h"

#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>

#include "platform/files.h"

int getdevicecount()
{
	unique_dir d(opendir("/sys/class/ieee80211"));
	if (!d)
		return 0;
	int n = 0;
	while (dirent *e = readdir(d.get()))
		if (!strncmp(e->d_name, "phy", 3))
			n++;
	return n;
}

bool is_mac80211(const char *ifname)
{
	if (!ifname || !*ifname || strchr(ifname, '/') || !strcmp(ifname, "..") || !strcmp(ifname, "."))
		return false;
	std::string path = std::string("/sys/class/net/") + ifname + "/phy80211";
	return f_exists(path.c_str());
}
