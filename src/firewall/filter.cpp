// The filter table's body: what may reach the router (INPUT), what may
// pass it (FORWARD), the bridges, and the PPTP pass-through modules.
#include "firewall/firewall.h"
#include "platform/ifinfo.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "wan/wan.h"

namespace {

// Turns the settings and the values of one fw_run into the filter table's INPUT and FORWARD rules,
// as lines added to the rule buffer. Netfilter stops at the first rule that decides, so the order
// of the writers is the policy: an exception has to be written before the broader rule it bends.
// write_input_rules and write_filter_rules set that order and call the helpers, which read their
// own settings. log_target has to be set before either runs, because the jump targets are read
// from it while the lines are written.
const char *accept()
{
	return log_target.accept;
}

const char *drop()
{
	return log_target.drop;
}

// An interface name of a list setting, or false (logged).
bool listed_ifname(const char *key, const std::string &ifname)
{
	if (valid_ifname(ifname))
		return true;
	qv_loginfo("firewall", "%s: \"%s\" is not an interface name, left out", key, log_safe(ifname).c_str());
	return false;
}

// Hands f a string of its own, since the next step overwrites the buffer. A size above 256 is cut
// to the buffer's.
template <class F> void for_words(const std::string &list, size_t size, F f)
{
	char word[256];
	size = std::min(size, sizeof(word));
	for (const char *p = foreach_first(list.c_str(), word, " ", size); p; p = foreach_last(p, word, " ", size))
		f(std::string(word));
}

// Interfaces of the list other than the WAN face and the LAN.
template <class F> void for_other_ifaces(const std::string &wanface, const std::string &iflist, F f)
{
	std::string lan = nvram_typed_get("lan_ifname", value_kind::ifname, "firewall");
	if (lan.empty())	// which one is the LAN is not known: none is another
		return;
	// With the list "br0 vlan2 wl0.1", LAN br0 and WAN face vlan2, f runs for wl0.1 alone. An
	// empty WAN face excludes nothing.
	for_words(iflist, 80, [&](const std::string &ifname) {
		if (ifname != wanface && ifname != lan)
			f(ifname);
	});
}

// Looks through 20 numbered slots and stops at the first with a web host, a web URL or a rule that
// starts with $STAT:1 or $STAT:2. write_filter_rules uses the answer to place its rule for
// established connections.
bool access_restrictions_active()
{
	for (int n = 1; n <= 20; n++) {
		if (!nvram_nget("filter_web_host%d", n).empty() || !nvram_nget("filter_web_url%d", n).empty())
			return true;
		std::string rule = nvram_nget("filter_rule%d", n);
		if (rule.starts_with("$STAT:1") || rule.starts_with("$STAT:2"))
			return true;
	}
	return false;
}

void write_openvpn_input(const std::string &wanface)
{
	if (!nvram_matchi("openvpn_enable", 1))
		return;
	std::string proto = nvram_safe_get("openvpn_proto");
	std::string port = port_setting("openvpn_port");
	// Without a usable port the protocol is cleared, so neither port rule below is written; the
	// tunnel rules further down do not depend on it.
	if (port.empty())
		proto.clear();
	if (proto == "udp" || proto == "udp4" || proto == "udp6")
		fw_input("-i %s -p udp --dport %s -j %s", wanface.c_str(), port.c_str(), accept());
	if (proto == "tcp-server" || proto == "tcp4-server" || proto == "tcp6-server")
		fw_input("-i %s -p tcp --dport %s -j %s", wanface.c_str(), port.c_str(), accept());
	if (nvram_match("openvpn_tuntap", "tun")) {
		// The format joins "tun" and 2 to tun2. The FORWARD line lands ahead of those of
		// write_filter_rules, because write_filter_table builds INPUT first.
		fw_input("-i %s2 -j %s", "tun", accept());
		fw_forward("-i %s2 -j %s", "tun", accept());
	}
}

void write_remote_input(const fw_run &run)
{
	const char *wan = run.wanface.c_str();
	// The rules match the LAN address although the packets come from the WAN: DNAT happens in
	// PREROUTING, so INPUT already sees the rewritten destination.
	std::string lanip = nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall");
	const char *lan = lanip.c_str();
	if (run.remote_web)
		fw_input("-i %s -p tcp -d %s --dport %d -j %s", wan, lan, web_lanport, accept());
	std::string port = port_setting("sshd_port");
	if (run.remote_ssh && !port.empty()) {
		// The jump has to come before the accept. logbrute returns for a source below its limit,
		// and the packet goes on to the next rule; after an accept it would not be counted.
		if (nvram_matchi("limit_ssh", 1))
			fw_input("-i %s -p tcp -d %s --dport %s -j logbrute", wan, lan, port.c_str());
		fw_input("-i %s -p tcp -d %s --dport %s -j %s", wan, lan, port.c_str(), accept());
	}
	if (run.remote_telnet) {
		if (nvram_matchi("limit_telnet", 1))
			fw_input("-i %s -p tcp -d %s --dport 23 -j logbrute", wan, lan);
		fw_input("-i %s -p tcp -d %s --dport 23 -j %s", wan, lan, accept());
	}
}

void write_routing_input(const fw_run &run)
{
	const char *wan = run.wanface.c_str();
	if (wanactive(run.wanaddr) && nvram_invmatchi("dr_wan_rx", 0))
		fw_input("-p udp -i %s --dport %d -j %s", wan, 520, accept());
	if (nvram_invmatchi("dr_lan_rx", 0))
		fw_input("-p udp -i %s --dport %d -j %s", run.lanface.c_str(), 520, accept());
	// 16 bytes hold the longest interface name Linux allows, 15 characters and the terminator.
	for_words(nvram_safe_get("no_route_if"), 16, [&](const std::string &ifname) {
		if (listed_ifname("no_route_if", ifname))
			fw_input("-p udp -i %s --dport %d -j %s", ifname.c_str(), 520, drop());
	});
	if (nvram_matchi("ipv6_enable", 1))
		fw_input("-i %s -p 41 -j %s", wan, accept());
	std::string mode = nvram_safe_get("wk_mode");
	if (mode == "ospf")
		fw_input("-i %s -p ospf -j %s", wan, accept());
	else if (mode == "bgp")
		fw_input("-i %s -p tcp --dport 179 -j %s", wan, accept());
	else if (mode == "olsr")
		fw_input("-i %s -p udp --dport 698 -j %s", wan, accept());
	for (const char *radio : { "wl0", "wl1" })
		if (nvram_nmatch("1", "%s_br1_enable", radio) && !nvram_nmatch("1", "%s_br1_nat", radio) &&
		    !nvram_nmatch("2", "%s_br1_nat", radio))
			fw_input("-i br1 -j %s", accept());
}

void write_side_networks_input(const fw_run &run)
{
	for_other_ifaces(safe_get_wan_face(), run.iflist, [&](const std::string &ifname) {
		const char *i = ifname.c_str();
		// An isolated network reaches the router for DHCP and DNS, and other new connections are
		// dropped. The order matters: on a routed interface the general accept below would
		// otherwise let them in, and after the drop it sees just packets that are not NEW.
		if (nvram_nmatch("1", "%s_isolation", i)) {
			fw_input("-i %s -p udp --dport 67 -j %s", i, accept());
			fw_input("-i %s -p udp --dport 53 -j %s", i, accept());
			fw_input("-i %s -p tcp --dport 53 -j %s", i, accept());
			fw_input("-i %s -m state --state NEW -j %s", i, drop());
		}
		if (is_routed_iface(ifname))
			fw_input("-i %s -j %s", i, accept());
	});
}

void write_second_bridge_forward()
{
	if (!nvram_matchi("wl0_br1_enable", 1))
		return;
	// With 1, br0 may open connections to br1 and br1 may only answer; 2 turns this round. Any
	// other value accepts whatever goes from br1 to br0.
	if (nvram_matchi("wl0_br1_nat", 1)) {
		fw_forward("-i br0 -o br1 -j %s", accept());
		fw_forward("-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j %s", accept());
	} else if (nvram_matchi("wl0_br1_nat", 2)) {
		fw_forward("-o br0 -i br1 -j %s", accept());
		fw_forward("-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j %s", accept());
	} else {
		fw_forward("-i br1 -o br0 -j %s", accept());
	}
	std::string wan = safe_get_wan_face();
	if (!wan.empty())
		fw_forward("-i br1 -o %s -j %s", wan.c_str(), accept());
}

void write_pass_through(const std::string &wanface)
{
	const char *wan = wanface.c_str();
	// 1 lets the LAN's network open the control connection and send GRE, 0 drops the control
	// connection, without which no tunnel is set up, and another value writes no rule. If
	// setting_net returns "", the writer leaves out both accepts, as "-s" would have no word.
	if (nvram_matchi("pptp_pass", 1)) {
		std::string lan = setting_net("lan");
		fw_forward("-o %s -s %s -p tcp --dport %d -j %s", wan, lan.c_str(), 1723, accept());
		fw_forward("-o %s -s %s -p gre -j %s", wan, lan.c_str(), accept());
	} else if (nvram_matchi("pptp_pass", 0)) {
		fw_forward("-o %s -p tcp --dport %d -j %s", wan, 1723, drop());
	}
	if (nvram_matchi("l2tp_pass", 0))
		fw_forward("-o %s -p udp --dport %d -j %s", wan, 1701, drop());
	if (nvram_matchi("ipsec_pass", 0))
		fw_forward("-o %s -p udp --dport %d -j %s", wan, 500, drop());
}

void write_multicast_forward(const std::string &wanface)
{
	std::string proto = nvram_safe_get("wan_proto");
	std::string tv = nvram_typed_get("tvnicfrom", value_kind::ifname, "firewall");
	// Multicast comes in on the tvnicfrom port when the VLAN 8 and VDSL settings are both on, or
	// when a tunnelled WAN protocol has pptp_iptv on and that port is known. Otherwise the WAN
	// face is used.
	bool iptv = (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) ||
		    ((proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual") && nvram_matchi("pptp_iptv", 1) &&
		     !tv.empty());
	if (iptv) {
		if (doMultiCast() > 0)
			fw_forward("-i %s -p udp --destination %s -j %s", tv.c_str(), "224.0.0.0/4", accept());
	} else if (doMultiCast() > 0 && !wanface.empty()) {
		fw_forward("-i %s -p udp --destination %s -j %s", wanface.c_str(), "224.0.0.0/4", accept());
	}
}

void write_blocked_ports(const std::string &lanface)
{
	for_words(nvram_safe_get("filter_port"), 256, [&](const std::string &entry) {
		std::optional<std::string> proto = getentrybyidx(entry, 0), first = getentrybyidx(entry, 1),
					   last = getentrybyidx(entry, 2);
		if (!proto || !first || !last || *proto == "disable")
			return;
		// Both ends go straight into "--dport first:last", so each must be a port. The fields
		// both, 6881 and 6889 give one tcp and one udp drop for 6881:6889.
		if ((*proto != "tcp" && *proto != "udp" && *proto != "both") || !valid_port(*first) || !valid_port(*last)) {
			qv_loginfo("firewall", "blocked port range \"%s\" is malformed, skipped", entry.c_str());
			return;
		}
		if (*proto == "tcp" || *proto == "both")
			fw_forward("-i %s -p tcp --dport %s:%s -j %s", lanface.c_str(), first->c_str(), last->c_str(), drop());
		if (*proto == "udp" || *proto == "both")
			fw_forward("-i %s -p udp --dport %s:%s -j %s", lanface.c_str(), first->c_str(), last->c_str(), drop());
	});
}

void write_side_networks_forward(const fw_run &run)
{
	std::string lanip = nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall"), lanmask = nvram_typed_get("lan_netmask", value_kind::netmask, "firewall");
	for_other_ifaces(run.wanface, run.iflist, [&](const std::string &ifname) {
		const char *i = ifname.c_str();
		if (nvram_nmatch("1", "%s_isolation", i)) {
			// Closes the way from br0 into the isolated network; write_filter_rules has already
			// closed the opposite one. Answers still pass, as only NEW is matched.
			fw_forward("-i br0 -o %s -m state --state NEW -j %s", i, drop());
			// Written with -I to get to the head of INPUT. That chain's isolation drops are
			// already in the buffer, and a rule appended behind them would not be reached.
			if (nvram_matchi("privoxy_transp_enable", 1))
				fw_line("-I INPUT -i %s -d %s/%s -p tcp --dport 8118 -j %s", i, lanip.c_str(), lanmask.c_str(),
					accept());
		}
		if (!run.wanface.empty()) {
			// The two trigger rules stand before the accept, because an accepted packet leaves the
			// chain and would not get to trigger_out.
			fw_forward("-i %s -o %s -j TRIGGER --trigger-type in", run.wanface.c_str(), i);
			fw_forward("-i %s -j trigger_out", i);
			fw_forward("-i %s -m state --state NEW -j %s", i, accept());
		}
	});
}

// The port a PPTP link runs over; "" for another protocol.
std::string pptp_port()
{
	if (!nvram_match("wan_proto", "pptp"))
		return "";
	std::string port = nvram_typed_get("pptp_ifname", value_kind::ifname, "firewall");
	// An unset pptp_ifname falls back to wan_ifname. That can be empty as well, so the caller
	// tests the result.
	return port.empty() ? nvram_typed_get("wan_ifname", value_kind::ifname, "firewall") : port;
}

} // namespace

void write_input_rules(const fw_run &run)
{
	const char *wan = run.wanface.c_str(), *lan = run.lanface.c_str();
	// Coming first, this takes the packets of known connections off the list, so the port rules
	// and the logbrute counting below deal with the start of a connection.
	fw_input("-m state --state RELATED,ESTABLISHED -j %s", accept());
	if (nvram_matchi("filter_invalid", 1))
		fw_input("-m state --state INVALID -j %s", drop());
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
		fw_input("-i %s -j %s", nvram_typed_get("tvnicfrom", value_kind::ifname, "firewall").c_str(), accept());
	if (nvram_matchi("pptpd_enable", 1) && nvram_matchi("limit_pptp", 1))
		fw_input("-i %s -p tcp --dport %d -j logbrute", wan, 1723);
	// A DHCP answer need not match a tracked connection, for instance when the request was a
	// broadcast, so it gets a rule of its own.
	if (nvram_match("wan_proto", "dhcp") || nvram_match("wan_proto", "dhcp_auth"))
		fw_input("-i %s -p udp --sport 67 --dport 68 -j %s", wan, accept());
	if (nvram_matchi("pptpd_enable", 1) || nvram_matchi("pptpd_client_enable", 1) || nvram_match("wan_proto", "pptp")) {
		fw_input("-i %s -p tcp --dport %d -j %s", wan, 1723, accept());
		fw_input("-i %s -p 47 -j %s", wan, accept());
		// The PPTP link's GRE comes in on the port below ppp0, where
		// connection tracking without the PPTP helper sees it as new.
		std::string port = pptp_port();
		if (!port.empty() && port != run.wanface)
			fw_input("-i %s -p 47 -j %s", port.c_str(), accept());
		// Lockdown leaves the LAN just DHCP to the router. It has to stand before the LAN accept
		// further down, and connections already established still pass by the first rule.
		if (nvram_matchi("pptpd_lockdown", 1)) {
			fw_input("-i %s -p udp --sport 67 --dport 68 -j %s", lan, accept());
			fw_input("-i %s -j %s", lan, drop());
		}
	}
	write_openvpn_input(run.wanface);
	write_routing_input(run);
	write_remote_input(run);
	// Replies to the router's own pings were accepted as established above; this decides about
	// ICMP that arrives unasked.
	if (wanactive(run.wanaddr))
		fw_input("-i %s -p icmp -j %s", wan,
			 !nvram_match("filter", "off") && nvram_matchi("block_wan", 1) ? drop() : accept());
	fw_input("-i %s -p igmp -j %s", wan, doMultiCast() ? accept() : drop());
	bool filter_off = nvram_match("filter", "off");
	if (nvram_matchi("snmpd_enable", 1) && (nvram_matchi("block_snmp", 0) || filter_off))
		fw_input("-i %s -p udp --dport 161 -j %s", wan, accept());
	if (nvram_matchi("block_ident", 0) || filter_off)
		fw_input("-i %s -p tcp --dport %d -j %s", wan, 113, accept());
	fw_input("-i lo -m state --state NEW -j ACCEPT");
	fw_input("-i %s -m state --state NEW -j %s", lan, accept());
	for_words(nvram_safe_get("no_firewall_if"), 16, [&](const std::string &ifname) {
		if (listed_ifname("no_firewall_if", ifname))
			fw_input("-i %s -m state --state NEW -j %s", ifname.c_str(), accept());
	});
	write_side_networks_input(run);
	write_bridge_rules(run.wanface, "INPUT", 0);
	// Has to stay the last INPUT line, since a rule appended after it would not be reached. The
	// ports not opened above are closed by it.
	fw_input("-j %s", drop());
}

void write_filter_rules(const fw_run &run)
{
	const char *wan = run.wanface.c_str(), *lan = run.lanface.c_str();
	bool restricted = access_restrictions_active();
	bool filter_on = !nvram_match("filter", "off");

	// The kill switch goes before the rule for established connections, so that running ones
	// cannot leave by the WAN either. Traffic through the tunnel goes out on another interface and
	// does not match. With openvpncl_spbr at 1 it is not written.
	if (nvram_matchi("openvpncl_enable", 1) && nvram_matchi("openvpncl_killswitch", 1) &&
	    !nvram_match("openvpncl_spbr", "1")) {
		fw_forward("-o %s -j %s", wan, drop());
		qv_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall");
	}
	std::string lanip = nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall"), lanmask = nvram_typed_get("lan_netmask", value_kind::netmask, "firewall");
	for_other_ifaces(run.wanface, run.iflist, [&](const std::string &ifname) {
		if (nvram_nmatch("1", "%s_isolation", ifname.c_str()))
			fw_forward("-i %s -d %s/%s -m state --state NEW -j %s", ifname.c_str(), lanip.c_str(), lanmask.c_str(),
				   drop());
	});
	// Without restrictions, running connections are accepted here and skip the rest of the chain.
	// With them, the same rule is held back until after lan2wan and the web filter, so these see
	// later packets too: a web host or URL shows up only once the TCP handshake is done.
	if (!restricted)
		fw_forward("-m state --state RELATED,ESTABLISHED -j %s", accept());
	// NAT does not translate packets that connection tracking calls INVALID, so they would go out
	// with their inside source address. Those from the router's WAN address are spared.
	if (nvram_matchi("filter_invalid", 1))
		fw_forward("! -s %s -o %s -p tcp -m state --state INVALID -j %s", nvram_typed_get("wan_ipaddr", value_kind::ipv4, "firewall").c_str(), wan,
			   drop());
	// write_filter_table has to declare upnp, lan2wan and trigger_out before this runs;
	// iptables-restore refuses a jump to an unknown chain.
	fw_forward("-j upnp");
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
		std::string tv = nvram_typed_get("tvnicfrom", value_kind::ifname, "firewall");
		fw_forward("-i %s -j %s", tv.c_str(), accept());
		fw_forward("-o %s -j %s", tv.c_str(), accept());
	}
	for_other_ifaces(run.wanface, run.iflist, [&](const std::string &ifname) {
		if (is_routed_iface(ifname) && nvram_nmatch("1", "%s_nat", ifname.c_str()))
			fw_forward("-i %s -j lan2wan", ifname.c_str());
	});
	fw_forward("-j lan2wan");
	if (filter_on && run.webfilter && !run.wanface.empty()) {
		// The match module has to be loaded before the buffer is restored. The rule keeps to tcp
		// because its target answers with a TCP reset.
		insmod("ipt_webstr");
		fw_forward("-i %s -o %s -p tcp -m webstr --content %d -j %s", lan, wan, run.webfilter,
			   log_target.reject);
	}
	if (restricted)
		fw_forward("-m state --state RELATED,ESTABLISHED -j %s", accept());
	fw_forward("-i %s -o %s -j %s", lan, lan, accept());
	// Stands after the LAN to LAN accept, so lockdown cuts the LAN off from other interfaces but
	// not from itself.
	if (nvram_matchi("pptpd_lockdown", 1))
		fw_forward("-i %s -j %s", lan, drop());
	if (filter_on)
		write_blocked_ports(run.lanface);
	std::string mode = nvram_safe_get("wk_mode");
	if (mode == "ospf") {
		fw_forward("-p ospf -j %s", accept());
	} else if (mode == "bgp") {
		fw_forward("-p tcp --sport 179 -j %s", accept());
		fw_forward("-p tcp --dport 179 -j %s", accept());
	} else if (mode == "olsr") {
		fw_forward("-p udp --dport 698 -j %s", accept());
		fw_forward("-p udp --sport 698 -j %s", accept());
	}
	write_second_bridge_forward();
	// start_vpn_modules first calls stop_vpn_modules, which deletes the state tested here, so the
	// modules are not reloaded at every build.
	if (nvram_states("pptp_pass"))
		start_vpn_modules();
	if (filter_on && !run.wanface.empty())
		write_pass_through(run.wanface);
	write_multicast_forward(run.wanface);
	// The nat generators collected these while the nat table was written, which is why that table
	// comes first. They must go in before the closing drop, and the release keeps them out of the
	// next build.
	if (!fw_deferred().empty()) {
		fw_write_deferred();
		fw_defer_release();
	}
	if (!run.wanface.empty()) {
		fw_forward("-i %s -o %s -j TRIGGER --trigger-type in", wan, lan);
		fw_forward("-i %s -j trigger_out", lan);
	}
	// lan_prefix ends in a dot and dmz_ipaddr is the rest of the address: "192.168.1." and "50"
	// give 192.168.1.50.
	if (run.dmz)
		fw_forward("-o %s -d %s%s -j %s", lan, run.lan_prefix.c_str(), nvram_safe_get("dmz_ipaddr").c_str(),
			   accept());
	write_side_networks_forward(run);
	fw_forward("-i %s -m state --state NEW -j %s", lan, accept());
	write_bridge_rules(run.wanface, "FORWARD", 1);
	// With the filter off there is no closing drop, and unmatched packets fall to the chain's
	// ACCEPT policy.
	if (filter_on)
		fw_forward("-j %s", drop());
	write_schedules();
	nvram_seti("dnsmasq_ms_telemetry", 0);
	nvram_seti("dnsmasq_ubnt_telemetry", 0);
	write_group_chains(run.lan_prefix);
	write_port_triggers(nvram_safe_get("port_trigger"));
}

// Besides writing rules, this brings the bridges up. A mode other than 0 with a known WAN face
// writes a bridge to WAN rule in FORWARD, whatever chain says; otherwise the chain gets an accept
// on the bridge, by "-o" for OUTPUT and "-i" for the others.
void write_bridge_rules(const std::string &wanface, const std::string &chain, int mode)
{
	std::string list = nvram_safe_get("bridges");
	char entry[256];
	for (const char *p = foreach_first(list.c_str(), entry, " ", sizeof(entry)); p;
	     p = foreach_last(p, entry, " ", sizeof(entry))) {
		std::optional<std::string> bridge = getentrybyidx(entry, 0);
		if (!bridge)
			break;
		if (!valid_ifname(*bridge) || !ifexists(bridge->c_str()))
			continue;
		const char *br = bridge->c_str();
		std::string addr = nvram_typed_get(std::string(br) + "_ipaddr", value_kind::ipv4, "firewall"), mask = nvram_typed_get(std::string(br) + "_netmask", value_kind::netmask, "firewall");
		// An address is set only when both parts are valid and neither is 0.0.0.0. Otherwise the
		// bridge is brought up and its address left as it is.
		if (valid_ipv4(addr) && valid_ipv4(mask) && addr != "0.0.0.0" && mask != "0.0.0.0")
			eval_va("ifconfig", *bridge, addr, "netmask", mask, "up");
		else
			eval_va("ifconfig", *bridge, "up");
		if (mode != 0 && !wanface.empty())
			fw_forward("-i %s -o %s -j %s", br, wanface.c_str(), accept());
		else if (chain == "OUTPUT")
			fw_append("%s -o %s -j %s", chain.c_str(), br, accept());
		else
			fw_append("%s -i %s -j %s", chain.c_str(), br, accept());
	}
}

int start_vpn_modules()
{
	// Unloading comes first, so a pptp_pass other than 1 ends with the modules gone.
	stop_vpn_modules();
	if (!nvram_matchi("pptp_pass", 1))
		return 0;
	// Listed in load order: the PPTP helpers build on the GRE ones, and NAT on connection
	// tracking. Each row gives the nf_ name and the older ip_ name of the same module.
	static const struct {
		const char *modules, *loaded;
	} gre[] = {
		{ "nf_conntrack_proto_gre ip_conntrack_proto_gre", "nf_conntrack_proto_gre" },
		{ "nf_nat_proto_gre ip_nat_proto_gre", "nf_nat_proto_gre" },
		{ "nf_conntrack_pptp ip_conntrack_pptp", "nf_conntrack_pptp" },
		{ "nf_nat_pptp ip_nat_pptp", "nf_nat_pptp" },
	};
	for (const auto &g : gre) {
		insmod(g.modules);
		qv_loginfo("vpn modules", "%s successfully loaded", g.loaded);
	}
	return 0;
}

int stop_vpn_modules()
{
	// The reverse of the load order, since the kernel does not remove a module another one still
	// uses.
	rmmod("nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp ip_nat_proto_gre "
	      "ip_conntrack_pptp ip_conntrack_proto_gre");
	qv_loginfo("vpn modules", "vpn modules successfully unloaded");
	nvram_delstates("pptp_pass");
	return 0;
}
