/*
 * Supplies link parameters of interfaces, with a fallback when a setting is missing or unusable,
 * and the socket that interface ioctls need. A value from the settings is used only if
 * positive_number() accepts it.
 */
#include "platform/ifinfo.h"

#include <arpa/inet.h>
#include <bit>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/nvram.h"

// Creation can fail and leave fd negative, so users test it before an ioctl.
inet_socket::inet_socket() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

inet_socket::~inet_socket()
{
	if (fd >= 0)
		close(fd);
}

static bool positive_number(std::string_view s)
{
	// Nine digits at most keep the value within an int. Zero is refused in any spelling, such as
	// "000".
	if (s.empty() || s.size() > 9)
		return false;
	for (char c : s)
		if (c < '0' || c > '9')
			return false;
	return s.find_first_not_of('0') != std::string_view::npos;
}

std::string getMTU(std::string_view ifname)
{
	std::string mtu = nvram_nget("%.*s_mtu", (int)ifname.size(), ifname.data());
	return positive_number(mtu) ? mtu : "1500";
}

std::string getTXQ(std::string_view ifname)
{
	// The user's setting wins, then the kernel's current queue length if above zero, then 1000.
	std::string txq = nvram_nget("%.*s_txq", (int)ifname.size(), ifname.data());
	if (positive_number(txq))
		return txq;
	ifreq ifr = {};
	inet_socket s;
	if (s.fd >= 0 && valid_ifname(ifname)) {
		memcpy(ifr.ifr_name, ifname.data(), ifname.size());
		if (ioctl(s.fd, SIOCGIFTXQLEN, &ifr) == 0 && ifr.ifr_qlen > 0)
			return std::to_string(ifr.ifr_qlen);
	}
	return "1000";
}

int getmask(std::string_view netmask)
{
	std::string text(netmask);
	in_addr a;
	if (inet_pton(AF_INET, text.c_str(), &a) != 1)
		return -1;
	return std::popcount(a.s_addr);
}
