/*
 * Answers questions about IPv4 texts and about the interfaces the kernel knows. The address
 * lookups share find_addr(), which walks the system's address list and differs for its callers
 * only in whether a link-local address will do. The name lists share interfaces(), which takes a
 * test for the names to keep. Each call asks the kernel afresh, so results follow interfaces that
 * come and go.
 */
#include "platform/ifaddr.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

int get_single_ip(std::string_view ipaddr, int which)
{
	in_addr a{};
	std::string ip(ipaddr);
	if (which < 0 || which > 3 || inet_pton(AF_INET, ip.c_str(), &a) != 1)
		return 0;
	return (ntohl(a.s_addr) >> (24 - 8 * which)) & 0xff;
}

std::string get_broadcast(std::string_view ipaddr, std::string_view netmask)
{
	in_addr a{}, m{};
	std::string ip(ipaddr), mask(netmask);
	if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || inet_pton(AF_INET, mask.c_str(), &m) != 1)
		return "";
	a.s_addr |= ~m.s_addr;
	char text[INET_ADDRSTRLEN];
	return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

namespace {

struct ifaddrs_free {
	void operator()(ifaddrs *p) const { freeifaddrs(p); }
};

// Any family but AF_INET6 is read as IPv4, so callers must filter first, as find_addr() does.
// 0xa9fe is 169.254, the IPv4 link-local network.
bool link_local(const sockaddr *sa)
{
	if (sa->sa_family == AF_INET6)
		return IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr);
	return (ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr) >> 16) == 0xa9fe;
}

std::string addr_text(const sockaddr *sa)
{
	char buf[INET6_ADDRSTRLEN] = "";
	const void *a = sa->sa_family == AF_INET6
		? static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr)
		: static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(sa)->sin_addr);
	inet_ntop(sa->sa_family, a, buf, sizeof(buf));
	return buf;
}

// The first address of the family on ifname; a global one first, then a
// link-local one when `any`.
std::string find_addr(const char *ifname, int family, bool any)
{
	ifaddrs *list = nullptr;
	if (!ifname || getifaddrs(&list) != 0)
		return "";
	std::unique_ptr<ifaddrs, ifaddrs_free> hold(list);
	std::string local;
	for (const ifaddrs *i = list; i; i = i->ifa_next) {
		// An interface may be listed without an address, so the null test must come before the
		// family is read.
		if (!i->ifa_addr || i->ifa_addr->sa_family != family || strcmp(i->ifa_name, ifname) != 0)
			continue;
		if (!link_local(i->ifa_addr))
			return addr_text(i->ifa_addr);
		// Remembers only the first link-local address and searches on, as a global one may follow.
		// Without any, local stays empty and so does the result.
		if (any && local.empty())
			local = addr_text(i->ifa_addr);
	}
	return local;
}

struct nameindex_free {
	void operator()(struct if_nameindex *p) const { if_freenameindex(p); }
};

}

std::string getifaddr(const char *ifname, int family)
{
	return find_addr(ifname, family, false);
}

std::string getifaddr_any(const char *ifname, int family)
{
	return find_addr(ifname, family, true);
}

namespace {

// The names of the interfaces that pass `keep`, in index order.
template <class F> std::string interfaces(F keep)
{
	std::unique_ptr<struct if_nameindex, nameindex_free> list(if_nameindex());
	std::string names;
	// The array ends with an entry of index 0. A failed call gives null, and so an empty list. The
	// walk uses its own pointer because the array must be freed from its start.
	for (const struct if_nameindex *i = list.get(); i && i->if_index; i++) {
		if (!keep(i->if_name))
			continue;
		if (!names.empty())
			names += ' ';
		names += i->if_name;
	}
	return names;
}

}

std::string getIfLists()
{
	return interfaces([](const char *) { return true; });
}

std::string getIfList(std::string_view prefix)
{
	// An empty prefix keeps every name; "eth" keeps eth0 and eth1 but not br0.
	return interfaces([prefix](const char *name) { return std::string_view(name).starts_with(prefix); });
}

std::string getIfListB()
{
	return interfaces([](const char *name) {
		// The kernel provides this directory only for bridge devices, so the name itself does not
		// matter.
		std::string path = std::string("/sys/class/net/") + name + "/bridge";
		return access(path.c_str(), F_OK) == 0;
	});
}
