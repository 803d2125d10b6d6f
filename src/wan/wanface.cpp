// The WAN's interface, address and state as the other subsystems see them.
#include "wan/wan.h"
#include "platform/fd.h"
#include "platform/ifaddr.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "wireless/wireless.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/sysinfo.h>

namespace {

bool ppp_proto(std::string_view proto)
{
	// "heartbeat" is missing on purpose of the callers: its traffic uses the WAN port, not ppp0,
	// so check_wan_link names it separately where the marker file counts.
	return proto == "pppoe" || proto == "pppoe_dual" || proto == "pptp" || proto == "l2tp" || proto == "3g";
}

} // namespace

std::string safe_get_wan_face()
{
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "disabled")
		return "";
	if (ppp_proto(proto))
		return "ppp0";
	std::string sta = getSTA();
	return sta.empty() ? nvram_safe_get("wan_ifname") : sta;
}

std::string get_wan_ipaddr()
{
	std::string proto = nvram_safe_get("wan_proto");
	std::string addr;
	if (proto == "disabled")
		return "0.0.0.0";
	if (proto == "pptp")
		addr = nvram_safe_get("pptp_get_ip");
	else if (proto == "l2tp")
		addr = nvram_safe_get("l2tp_get_ip");
	else
		addr = nvram_safe_get("wan_ipaddr");
	// Callers can print or parse the result without testing for an empty string.
	return addr.empty() ? "0.0.0.0" : addr;
}

bool wanactive(std::string_view wanaddr)
{
	in_addr a;
	std::string addr(wanaddr);
	return !nvram_match("wan_proto", "disabled") && inet_pton(AF_INET, addr.c_str(), &a) == 1 && a.s_addr != 0;
}

bool has_gateway()
{
	std::string mode = nvram_safe_get("wk_mode");
	// An unset mode counts as gateway mode.
	return mode.empty() || mode == "gateway";
}

bool isvlan(const char *ifname)
{
	std::string name(ifname);
	// The name becomes part of a path, so a slash or a dot name, which would lead out of the
	// directory or to the directory itself, is refused.
	if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
		return false;
	return f_exists(("/proc/net/vlan/" + name).c_str());
}

int doMultiCast()
{
	// The WAN counts as one unless multicast is blocked. With "block_multicast" 0 and one
	// unbridged interface that has multicast on, the result is 2.
	int count = nvram_matchi("block_multicast", 0) ? 1 : 0;
	std::string lan = nvram_safe_get("lan_ifname");
	std::string list = getIfLists();
	char word[32];
	for (const char *p = foreach_first(list.c_str(), word, " ", sizeof(word)); p;
	     p = foreach_last(p, word, " ", sizeof(word)))
		if (lan != word && nvram_nmatch("0", "%s_bridged", word) && nvram_nmatch("1", "%s_multicast", word))
			count++;
	return count;
}

bool check_wan_link(int num)
{
	if (num == 1)
		return f_exists("/tmp/ppp/link_1");
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "disabled")
		return false;
	if (ppp_proto(proto) || proto == "heartbeat")
		return f_exists("/tmp/ppp/link");
	return wanactive(nvram_safe_get("wan_ipaddr"));
}

int mark_ppp_link(const char *text)
{
	unique_file f(fopen("/tmp/ppp/link", "ae"));
	if (!f) {
		// errno is saved first because perror may change it.
		int err = errno;
		perror("/tmp/ppp/link");
		return err;
	}
	fputs(text, f.get());
	return 0;
}

long system_uptime()
{
	struct sysinfo info = {};
	// If the call fails, the zeroed structure makes the result 0.
	sysinfo(&info);
	return info.uptime;
}
