/*
 * Brings an interface up or down and gives it an IPv4 address and netmask through ioctls, and
 * tells whether an interface exists. A call opens one datagram socket and reuses one ifreq for
 * flags, address and netmask in turn. The first failing step is logged and ends the call with -1,
 * leaving earlier steps in force.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ifinfo.h"
#include "platform/log.h"

namespace {

int fail(const char *ifname, const char *what, int err)
{
	qv_loginfo("service", "ifconfig %s: %s: %s", ifname, what, strerror(err));
	return -1;
}

// SIOCSIFADDR or SIOCSIFNETMASK with an IPv4 address text.
int set_inet(int fd, ifreq &ifr, unsigned long request, const char *text, const char *what)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	if (inet_pton(AF_INET, text, &sin.sin_addr) != 1)
		return fail(ifr.ifr_name, what, EINVAL);
	// The address shares a union with the flags and overwrites them; ifr_name lies outside it and
	// stays valid.
	memcpy(&ifr.ifr_addr, &sin, sizeof sin);
	if (ioctl(fd, request, &ifr) < 0)
		return fail(ifr.ifr_name, what, errno);
	return 0;
}

}

int ifconfig(const char *ifname, int flags, const char *addr, const char *netmask)
{
	if (!ifname || !*ifname || strlen(ifname) >= IFNAMSIZ)
		return fail(ifname ? ifname : "", "name", EINVAL);
	inet_socket s;
	if (s.fd < 0)
		return fail(ifname, "socket", errno);
	ifreq ifr = {};
	strcpy(ifr.ifr_name, ifname);
	ifr.ifr_flags = (short)flags;
	if (ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0)
		return fail(ifname, "flags", errno);
	if (addr && set_inet(s.fd, ifr, SIOCSIFADDR, addr, "address") < 0)
		return -1;
	// After the address, because setting an address makes Linux choose a default netmask.
	if (netmask && set_inet(s.fd, ifr, SIOCSIFNETMASK, netmask, "netmask") < 0)
		return -1;
	return 0;
}

bool ifexists(const char *ifname)
{
	return ifname && *ifname && if_nametoindex(ifname) != 0;
}
