// IPv6 in the kernel (service ipv6) and the 6in4 tunnel over the WAN.
#include <string>

#include "platform/eval.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "wan/ipv6.h"
#include "wan/wan.h"
#include "wan/wanlib.h"

namespace {

// The interface that takes router advertisements: the WAN face, or the LAN
// when there is no WAN.
std::string ra_interface()
{
	return nvram_match("wan_proto", "disabled") ? ifname_setting("lan_ifname") : safe_get_wan_face();
}

// Sets nothing when neither setting yields a valid interface name. The check comes first because
// the name becomes part of a /proc path.
void set_accept_ra(const char *value)
{
	std::string dev = ra_interface();
	if (valid_ifname(dev))
		writeproc(qv_sprintf("/proc/sys/net/ipv6/conf/%s/accept_ra", dev.c_str()).c_str(), value);
}

}

int start_ipv6()
{
	if (nvram_matchi("ipv6_enable", 0)) {
		writeproc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
		return 0;
	}
	// The ipv6 module goes first: the /proc/sys/net/ipv6 entries written below exist only once it
	// is loaded.
	insmod("ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel xfrm6_mode_beet xfrm6_mode_ro "
	       "xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel xfrm_ipcomp ipcomp6");
	// With 2 the kernel takes router advertisements even while it forwards packets; with 1 a
	// forwarding interface ignores them.
	set_accept_ra("2");
	writeproc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "0");
	qv_loginfo("ipv6", "successfully started");
	return 0;
}

int stop_ipv6()
{
	// Modules that build on others go first and ipv6 last, since the kernel refuses to unload a
	// module still in use.
	rmmod("ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode xfrm6_mode_beet ip6_tunnel "
	      "tunnel6 mip6 ah6 esp6 ipv6");
	set_accept_ra("1");
	writeproc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
	qv_loginfo("ipv6", "successfully stopped");
	return 0;
}

int ipv6_mtu(int wan_mtu_less)
{
	std::string mtu = nvram_safe_get("ipv6_mtu");
	if (!mtu.empty()) {
		// A valid ipv6_mtu is returned whole, without taking off wan_mtu_less; 1280 is the
		// smallest MTU that IPv6 allows.
		if (auto n = number_value(mtu, 1280, 65535))
			return (int)*n;
		qv_loginfo("ipv6", "ipv6_mtu \"%s\" is not a number from 1280 to 65535, left out", log_safe(mtu).c_str());
	}
	std::string wan = nvram_safe_get("wan_mtu");
	// The floor of 1300 leaves 1280 after a 20-byte IPv4 header. With wan_mtu 1492 and
	// wan_mtu_less 20 the result is 1472.
	auto n = number_value(wan, 1280 + 20, 65535);
	if (!n && !wan.empty())
		qv_loginfo("ipv6", "wan_mtu \"%s\" is not a number from 1300 to 65535, left out", log_safe(wan).c_str());
	return (int)n.value_or(1500) - wan_mtu_less;
}

std::string ipv6_prefix_len(const char *key)
{
	std::string len = nvram_number_get(key, 0, 128, "ipv6");
	return len.empty() || len == "0" ? "64" : len;
}

// Goes by ipv6_typ as it stands at the call: 6rd and 6to4 tunnels are deleted under the name
// passed in, the 6in4 one as ip6tun.
void stop_ipv6_tunnel(const std::string &ifname)
{
	std::string typ = nvram_safe_get("ipv6_typ");
	bool to4 = typ == "ipv6rd" || typ == "ipv6to4";
	if (to4 && valid_ifname(ifname))
		eval_va("ip", "tunnel", "del", ifname);
	if (typ == "ipv6in4")
		eval_va("ip", "tunnel", "del", "ip6tun");
	// Scope global spares the LAN's link-local address, which neighbour discovery needs.
	std::string lan = ifname_setting("lan_ifname");
	if (to4 && !lan.empty())
		eval_va("ip", "-6", "addr", "flush", "dev", lan, "scope", "global");
}

void start_ipv6_tunnel(const std::string &ifname)
{
	std::string remote = nvram_typed_get("ipv6_tun_end_ipv4", value_kind::ipv4, "ipv6");
	std::string client = nvram_typed_get("ipv6_tun_client_addr", value_kind::ipv6, "ipv6");
	std::string client_len = ipv6_prefix_len("ipv6_tun_client_addr_pref");
	std::string prefix = nvram_typed_get("ipv6_prefix", value_kind::ipv6, "ipv6");
	std::string prefix_len = ipv6_prefix_len("ipv6_pf_len");
	// Runs before the address check, so a start that gives up below has already taken the former
	// tunnel down.
	stop_ipv6_tunnel(ifname);
	std::string local = get_wan_ipaddr();
	if (remote.empty() || !valid_ipv4(local) || local == "0.0.0.0") {
		qv_loginfo("ipv6", "no 6in4 tunnel: it needs the WAN address and ipv6_tun_end_ipv4");
		return;
	}
	// The 20 bytes are the outer IPv4 header: a WAN MTU of 1500 gives 1480.
	int mtu = ipv6_mtu(20);
	eval_va("ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64", "local", local, "remote", remote);
	eval_va("ip", "link", "set", "ip6tun", "mtu", std::to_string(mtu));
	eval_va("ip", "link", "set", "ip6tun", "up");
	if (!client.empty())
		eval_va("ip", "-6", "addr", "add", client + "/" + client_len, "dev", "ip6tun");
	std::string lan = ifname_setting("lan_ifname");
	// The prefix setting is assigned as it stands, so its text also serves as the router's own LAN
	// address.
	if (!prefix.empty() && !lan.empty())
		eval_va("ip", "-6", "addr", "add", prefix + "/" + prefix_len, "dev", lan);
	// 2000::/3 is the global unicast range; this adds no default route for other destinations.
	eval_va("ip", "-6", "route", "add", "2000::/3", "dev", "ip6tun");
}
