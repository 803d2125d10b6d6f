// The IPv6 rules, set one ip6tables command at a time.
#include "firewall/firewall.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "wan/wan.h"

namespace {

// Builds the IPv6 filter by running ip6tables once per rule, so each command takes effect at once
// and the order of calls is the order in the chains. write_ipv6_rules flushes the old rules, sets
// the policies, appends the accepts from the most general states down to single interfaces, and
// closes INPUT and FORWARD with a reject. The helpers add ICMPv6, the log chains, tunnels and
// OpenVPN. Rules added with -A must come before the closing reject, whereas those inserted with -I
// go to the front and may come later.
template <class... A> void ip6t(const A &...args)
{
	eval_va("ip6tables", args...);
}

void write_icmpv6_input(const std::string &accept)
{
	const char *a = accept.c_str();
	ip6t("-A", "INPUT", "-p", "ipv6-icmp", "--icmpv6-type", "128", "-j", a, "-m", "limit", "--limit", "30/minute");
	// link_local admits only senders in fe80::/10, and hl demands an exact hop limit; a null hl
	// leaves that test out.
	auto rule = [&](const char *type, bool link_local, const char *hl) {
		std::vector<std::string> argv = { "ip6tables", "-A", "INPUT" };
		if (link_local)
			argv.insert(argv.end(), { "-s", "fe80::/10" });
		argv.insert(argv.end(), { "-p", "ipv6-icmp", "-m", "icmp6", "--icmpv6-type", type });
		if (hl)
			argv.insert(argv.end(), { "-m", "hl", "--hl-eq", hl });
		argv.insert(argv.end(), { "-j", a });
		eval_argv(argv, false, false);
	};
	for (const char *t : { "1", "2", "3", "4", "128", "129" })
		rule(t, false, nullptr);
	// Neighbour discovery is sent with hop limit 255. Each router lowers the value by one, so 255
	// on arrival proves that the sender is on the same link.
	for (const char *t : { "133", "134", "135", "136", "141", "142" })
		rule(t, false, "255");
	// Multicast listener messages come from link-local addresses.
	for (const char *t : { "130", "131", "132", "143" })
		rule(t, true, nullptr);
	for (const char *t : { "148", "149" })
		rule(t, false, "255");
	// Multicast router discovery uses hop limit 1, so it cannot have crossed a router.
	for (const char *t : { "151", "152", "153" })
		rule(t, true, "1");
	for (const char *t : { "144", "145", "146", "147" })
		rule(t, false, nullptr);
	// Only error messages and echo are forwarded; the types above that belong to a single link are
	// accepted for the router itself alone.
	for (const char *t : { "1", "2", "3", "4", "128", "129" })
		ip6t("-A", "FORWARD", "-p", "ipv6-icmp", "-m", "icmp6", "--icmpv6-type", t, "-j", a);
}

void write_ipv6_log_chains()
{
	const char *log = "--log-tcp-sequence";
	// LOG does not end the walk through a chain, so it has to stand before the verdict that does.
	if (nvram_matchi("log_accepted", 1))
		ip6t("-A", "logaccept", "-m", "state", "--state", "NEW", "-j", "LOG", "--log-prefix", "ACCEPT ", log,
		     "--log-tcp-options", "--log-ip-options");
	ip6t("-A", "logaccept", "-j", "ACCEPT");
	if (nvram_matchi("log_dropped", 1)) {
		ip6t("-A", "logdrop", "-m", "state", "--state", "NEW", "-j", "LOG", "--log-prefix", "DROP ", log,
		     "--log-tcp-options", "--log-ip-options");
		if (has_gateway() && nvram_matchi("filter_invalid", 1))
			ip6t("-A", "logdrop", "-m", "state", "--state", "INVALID", "-j", "LOG", "--log-prefix", "DROP ", log,
			     "--log-tcp-options", "--log-ip-options");
	}
	ip6t("-A", "logdrop", "-j", "DROP");
	if (nvram_matchi("log_rejected", 1))
		ip6t("-A", "logreject", "-j", "LOG", "--log-prefix", "WEBDROP ", log, "--log-tcp-options", "--log-ip-options");
	// Only tcp is answered here; other packets run off the end of the chain and return to the one
	// that jumped.
	ip6t("-A", "logreject", "-p", "tcp", "-j", "REJECT", "--reject-with", "icmp6-adm-prohibited");
}

void write_ipv6_tunnels(const std::string &accept)
{
	std::string typ = nvram_safe_get("ipv6_typ");
	// Protocol 41 is IPv6 carried inside IPv4, so the outer packet has to be admitted by iptables,
	// not ip6tables.
	if (typ == "ipv6rd" || typ == "ipv6in4" || typ == "ipv6to4")
		eval_va("iptables", "-I", "INPUT", "-p", "41", "-j", accept);
	std::string end = nvram_safe_get("ipv6_tun_end_ipv4");
	if (typ == "ipv6in4" && !end.empty() && end != "0.0.0.0")
		eval_va("iptables", "-I", "INPUT", "-p", "icmp", "-s", end, "-j", accept);
	if (typ == "ipv6in4")
		ip6t("-A", "FORWARD", "-o", "ip6tun", "-j", accept);
}

void write_ipv6_openvpn(const std::string &wan, const std::string &accept)
{
	if (!nvram_matchi("openvpn_enable", 1) || nvram_safe_get("openvpn_v6netmask").empty() ||
	    !nvram_matchi("ipv6_enable", 1))
		return;
	std::string proto = nvram_safe_get("openvpn_proto");
	std::string port = nvram_safe_get("openvpn_port");
	// Inserted at the front, because the closing reject is already in the chain when this runs.
	if (proto == "udp" || proto == "udp6")
		ip6t("-I", "INPUT", "-p", "udp", "--dport", port, "-i", wan, "-j", accept);
	if (proto == "tcp-server" || proto == "tcp6-server")
		ip6t("-I", "INPUT", "-p", "tcp", "--dport", port, "-i", wan, "-j", accept);
	if (nvram_match("openvpn_tuntap", "tun")) {
		ip6t("-I", "INPUT", "-i", "tun2", "-j", accept);
		ip6t("-I", "FORWARD", "-i", "tun2", "-j", accept);
	}
}

} // namespace

// Rebuilds the IPv6 filter table from the settings. It needs log_target to be set beforehand, as
// its names are the jump targets throughout.
void write_ipv6_rules()
{
	int level = nvram_matchi("log_enable", 1) ? nvram_geti("log_level") : 0;
	fw_run run;
	// Only the remote_web, remote_ssh and remote_telnet flags of run are read here.
	remote_access(run);
	std::string wan = safe_get_wan_face();
	std::string lan = nvram_safe_get("lan_ifname");
	const char *accept = log_target.accept, *drop = log_target.drop;

	insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle");
	// A chain can be deleted only when it is empty and nothing jumps to it, so the flushes come
	// before -X. After that the -N calls below find the names free.
	ip6t("-F", "INPUT");
	ip6t("-F", "FORWARD");
	ip6t("-F", "OUTPUT");
	ip6t("-F");
	ip6t("-X");
	// The log chains must exist before a rule can jump to them; write_ipv6_log_chains fills them
	// at the end.
	if (level > 0) {
		ip6t("-N", "logdrop");
		ip6t("-N", "logaccept");
		ip6t("-N", "logreject");
	}
	ip6t("-P", "INPUT", "DROP");
	ip6t("-P", "FORWARD", "DROP");
	ip6t("-P", "OUTPUT", "ACCEPT");
	// Type 0 routing headers let a sender steer a packet through chosen hops and are deprecated.
	// The drop comes first so that no later accept can let them in.
	for (const char *chain : { "INPUT", "FORWARD", "OUTPUT" })
		ip6t("-A", chain, "-m", "rt", "--rt-type", "0", "-j", drop);
	ip6t("-A", "INPUT", "-m", "conntrack", "--ctstate", "RELATED,ESTABLISHED", "-j", accept);
	if (nvram_matchi("filter_invalid", 1))
		ip6t("-A", "INPUT", "-m", "conntrack", "--ctstate", "INVALID", "-j", drop);
	// There is no port translation here, so the rule opens the port the web server listens on, not
	// the separate WAN port that the IPv4 DNAT uses.
	if (run.remote_web)
		ip6t("-A", "INPUT", "-i", wan, "-p", "tcp", "--dport", std::to_string(web_lanport), "-j", accept);
	if (run.remote_ssh)
		ip6t("-A", "INPUT", "-i", wan, "-p", "tcp", "--dport", nvram_safe_get("sshd_port"), "-j", accept);
	if (run.remote_telnet)
		ip6t("-A", "INPUT", "-i", wan, "-p", "tcp", "--dport", "23", "-j", accept);

	ip6t("-A", "INPUT", "-i", "lo", "-j", accept);
	// The loopback address is valid only on lo; from another interface it is forged.
	ip6t("-A", "INPUT", "!", "-i", "lo", "-s", "::1/128", "-j", drop);
	ip6t("-A", "FORWARD", "-s", "::1/128", "-j", drop);
	// Unique local addresses are not routed on the internet, so they have no business arriving
	// from the WAN.
	ip6t("-A", "INPUT", "-i", wan, "-s", "fc00::/7", "-j", drop);
	ip6t("-A", "FORWARD", "-i", wan, "-s", "fc00::/7", "-j", drop);
	ip6t("-A", "FORWARD", "-m", "conntrack", "--ctstate", "RELATED,ESTABLISHED", "-j", accept);
	// A DHCPv6 client sends to a multicast address and is answered from the server's own, so
	// connection tracking sees the reply as NEW and the RELATED,ESTABLISHED rule misses it.
	ip6t("-A", "INPUT", "-p", "udp", "--sport", "547", "--dport", "546", "-m", "conntrack", "--ctstate", "NEW", "-j", accept);
	ip6t("-A", "INPUT", "-i", lan, "-j", accept);
	ip6t("-A", "INPUT", "-s", "fe80::/10", "-j", accept);
	ip6t("-A", "INPUT", "-d", "ff00::/8", "-j", accept);
	ip6t("-A", "FORWARD", "-m", "conntrack", "--ctstate", "NEW", "-i", lan, "-j", accept);

	std::string iflist = fw_iflist();
	char word[32];
	for (const char *p = foreach_first(iflist.c_str(), word, " ", sizeof(word)); p;
	     p = foreach_last(p, word, " ", sizeof(word))) {
		if (wan == word || lan == word || !is_routed_iface(word))
			continue;
		ip6t("-A", "FORWARD", "-m", "conntrack", "--ctstate", "NEW", "-i", word, "-j", accept);
		ip6t("-A", "INPUT", "-i", word, "-j", accept);
	}
	// A rule deleted before it is added again is often not there.
	eval_va_silence("ip6tables", "-t", "mangle", "-D", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN",
			"-j", "TCPMSS", "--clamp-mss-to-pmtu");
	// The flushes above touch only the filter table. Without the delete, each run would add
	// another copy of this rule to mangle; the HL rule below is handled the same way.
	ip6t("-t", "mangle", "-A", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j", "TCPMSS",
	     "--clamp-mss-to-pmtu");
	if (nvram_match("wan_proto", "iphone") || nvram_match("wan_proto", "android") || nvram_match("wan_proto", "3g")) {
		insmod("xt_HL");
		eval_va_silence("ip6tables", "-t", "mangle", "-D", "POSTROUTING", "-o", wan, "-j", "HL", "--hl-set", "65");
		ip6t("-t", "mangle", "-I", "POSTROUTING", "-o", wan, "-j", "HL", "--hl-set", "65");
	}
	write_icmpv6_input(accept);
	write_ipv6_tunnels(accept);

	// Inserted in front of everything, so these two accepts override the drops above.
	if (nvram_match("filter", "off") || nvram_match("wan_proto", "disabled")) {
		ip6t("-I", "INPUT", "-j", accept);
		ip6t("-I", "FORWARD", "-j", accept);
	} else if (level > 0) {
		ip6t("-A", "INPUT", "-j", log_target.reject);
		ip6t("-A", "FORWARD", "-j", log_target.reject);
	} else {
		ip6t("-A", "INPUT", "-j", "REJECT", "--reject-with", "icmp6-adm-prohibited");
		ip6t("-A", "FORWARD", "-j", "REJECT", "--reject-with", "icmp6-adm-prohibited");
	}
	if (level > 0)
		write_ipv6_log_chains();
	write_ipv6_openvpn(wan, accept);
}
