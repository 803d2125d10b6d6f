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

// Wireless-extensions private requests go through the iwreq of the
// interface: the reply lands in buf, its length in the request.
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

int do80211priv(const char *ifname, int op, void *buf, size_t len)
{
	if (!ifname || strlen(ifname) >= IFNAMSIZ || len > 0xffff)
		return -1;
	unique_fd s(socket(AF_INET, SOCK_DGRAM, 0));
	if (s.fd < 0)
		return -1;
	iwreq iwr {};
	memcpy(iwr.ifr_name, ifname, strlen(ifname));
	iwr.u.data.pointer = buf;
	iwr.u.data.length = (uint16_t)len;
	if (ioctl(s.fd, op, &iwr) < 0)
		return -1;
	return iwr.u.data.length;
}

// None of the boards this firmware runs on is a CPE, and their radios take
// no EMP cards.
bool iscpe()
{
	return false;
}

bool isEMP(const char *)
{
	return false;
}
