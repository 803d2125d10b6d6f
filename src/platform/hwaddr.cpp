/*
 * Reads, sets and steps the MAC addresses of interfaces. Inside, an address is one 48-bit number
 * with the first octet on top: parse_mac() makes it from text and format_mac() turns it back. This
 * makes arithmetic plain addition and gives one output form whatever the input looked like. The
 * interface calls exchange the octets with the kernel by ioctl on a short-lived socket.
 */
#include "platform/hwaddr.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <optional>
#include <sys/ioctl.h>

#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/text.h"

static int hexval(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// The 48 bits of an address text.
static std::optional<uint64_t> parse_mac(std::string_view mac)
{
	bool plain = mac.size() == 12;
	// The two accepted lengths keep every index below in range: 12 digits alone, or 12 digits and
	// 5 separators.
	if (!plain && mac.size() != 17)
		return std::nullopt;
	char sep = plain ? 0 : mac[2];
	if (!plain && sep != ':' && sep != '-')
		return std::nullopt;
	uint64_t v = 0;
	for (size_t i = 0, octet = 0; octet < 6; octet++) {
		// The third character sets the separator for the whole text, so "00:11-22:33:44:55" is
		// refused.
		if (!plain && octet > 0 && mac[i++] != sep)
			return std::nullopt;
		int hi = hexval(mac[i++]);
		int lo = hexval(mac[i++]);
		if (hi < 0 || lo < 0)
			return std::nullopt;
		v = v << 8 | (uint64_t)(hi << 4 | lo);
	}
	return v;
}

static std::string format_mac(uint64_t v)
{
	return qv_sprintf("%02X:%02X:%02X:%02X:%02X:%02X", (unsigned)(v >> 40 & 0xff), (unsigned)(v >> 32 & 0xff),
			  (unsigned)(v >> 24 & 0xff), (unsigned)(v >> 16 & 0xff), (unsigned)(v >> 8 & 0xff),
			  (unsigned)(v & 0xff));
}

static std::string mac_step(std::string_view mac, int64_t step)
{
	std::optional<uint64_t> v = parse_mac(mac);
	if (!v)
		return "";
	// A step of -1 becomes the largest 64-bit value, and the unsigned sum wraps to one less. The
	// mask then keeps 48 bits: 00:00:00:00:00:00 minus one gives FF:FF:FF:FF:FF:FF, and
	// 00:11:22:33:44:FF plus one gives 00:11:22:33:45:00.
	return format_mac((*v + (uint64_t)step) & 0xffffffffffffULL);
}

std::string MAC_ADD(std::string_view mac)
{
	return mac_step(mac, 1);
}

std::string MAC_SUB(std::string_view mac)
{
	return mac_step(mac, -1);
}

static bool name_ifreq(ifreq &ifr, std::string_view ifname)
{
	// The copy below has no bound of its own and depends on this check to keep the name within
	// ifr_name.
	if (!valid_ifname(ifname))
		return false;
	memset(&ifr, 0, sizeof ifr);
	memcpy(ifr.ifr_name, ifname.data(), ifname.size());
	return true;
}

std::string get_hwaddr(std::string_view ifname)
{
	ifreq ifr;
	inet_socket s;
	if (s.fd < 0 || !name_ifreq(ifr, ifname) || ioctl(s.fd, SIOCGIFHWADDR, &ifr) < 0)
		return "";
	uint64_t v = 0;
	// The cast matters where char is signed: an octet such as 0x80 would otherwise extend its sign
	// over the octets already in v.
	for (int i = 0; i < 6; i++)
		v = v << 8 | (unsigned char)ifr.ifr_hwaddr.sa_data[i];
	return format_mac(v);
}

int set_hwaddr(std::string_view ifname, std::string_view mac)
{
	std::string name(ifname);
	std::optional<uint64_t> v = parse_mac(mac);
	ifreq ifr;
	if (!v || !name_ifreq(ifr, ifname)) {
		qv_loginfo("service", "set_hwaddr %s: bad address \"%.*s\"", name.c_str(), (int)mac.size(), mac.data());
		return -1;
	}
	// Filled in only now, since name_ifreq() clears the whole structure. The kernel refuses a
	// family that differs from the device's type.
	ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
	// Takes the octets from the top: i = 0 shifts by 40 bits, i = 5 by none.
	for (int i = 0; i < 6; i++)
		ifr.ifr_hwaddr.sa_data[i] = (char)(*v >> (40 - 8 * i) & 0xff);
	inet_socket s;
	if (s.fd < 0 || ioctl(s.fd, SIOCSIFHWADDR, &ifr) < 0) {
		qv_loginfo("service", "set_hwaddr %s: %s", name.c_str(), strerror(errno));
		return -1;
	}
	return 0;
}
