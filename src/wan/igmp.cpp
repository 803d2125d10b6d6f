// The IGMP proxy: /tmp/igmpproxy.conf with the WAN (or the IPTV interface)
// upstream and the LAN bridge and the multicast-enabled routed interfaces
// downstream; started when one downstream interface exists.
//
// igmpproxy refuses its whole file for a line it cannot read, so a name
// from the settings that is no interface name is left out with its line.
#include <string>

#include "firewall/firewall.h"
#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/ifaddr.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "wan/wan.h"
#include "wan/wanlib.h"

namespace {

const char conf_path[] = "/tmp/igmpproxy.conf";

bool iptv_upstream(const std::string &proto)
{
	if (nvram_matchi("dtag_bng", 1) && nvram_matchi("wan_vdsl", 1) && proto == "pppoe")
		return false;
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
		return true;
	return (proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual" || proto == "dhcp_auth") &&
	       nvram_exists("tvnicfrom");
}

} // namespace

int start_igmprt()
{
	std::string proto = nvram_safe_get("wan_proto");
	std::string wanface = safe_get_wan_face();
	if (proto == "disabled" || wanface.empty())
		return 0;
	if (!valid_ifname(wanface)) {
		qv_loginfo("igmprt", "WAN interface \"%s\" is no interface name: no multicast proxy",
			   log_safe(wanface).c_str());
		return 0;
	}
	std::string tvnic = nvram_safe_get("tvnicfrom");
	std::string lan = ifname_setting("lan_ifname");
	int downstream = 0;
	{
		conf_file f(conf_path);
		if (!f)
			return 0;
		std::string iptv = iptv_upstream(proto) ? ifname_setting("tvnicfrom") : "";
		if (!iptv.empty()) {
			f.line("quickleave\nphyint %s upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0\n", iptv.c_str());
			f.line("phyint %s disabled\n", wanface.c_str());
		} else {
			f.line("quickleave\nphyint %s upstream  ratelimit 0  threshold 1\n", wanface.c_str());
		}
		if (!lan.empty()) {
			if (nvram_matchi("block_multicast", 0)) {
				f.line("phyint %s downstream  ratelimit 0  threshold 1\n", lan.c_str());
				downstream++;
			} else {
				f.line("phyint %s disabled\nphyint %s:0 disabled\n", lan.c_str(), lan.c_str());
			}
		}
		for (const std::string &name : word_list(getIfLists(), 80)) {
			if (name == wanface || name == lan || name == tvnic || !valid_ifname(name))
				continue;
			bool routed = nvram_nmatch("0", "%s_bridged", name.c_str()) || isbridge(name);
			if (routed && nvram_nmatch("1", "%s_multicast", name.c_str())) {
				f.line("phyint %s downstream  ratelimit 0  threshold 1\n", name.c_str());
				downstream++;
			} else {
				f.line("phyint %s disabled\n", name.c_str());
			}
		}
		f.line("phyint lo disabled\n");
	}
	if (!downstream || pidof("igmprt") > 0)
		return 0;
	log_eval_va("igmprt", conf_path);
	return 0;
}
