// The nat table: DNS redirection, remote management, port forwards and
// ranges, one-to-one NAT, the UPnP chain, port triggers, the DMZ, and the
// source translation of the LAN and the side networks.
#include "firewall/firewall.h"
#include "platform/ifaddr.h"
#include "platform/ifinfo.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

#include <cstring>
#include <sys/socket.h>

namespace {

// Writes the nat table in two halves: write_dnat_rules redirects what comes in, and
// write_snat_rules rewrites the source of what goes out. A forward needs a second rule that lets
// the translated packet through the filter, and this one is queued with fw_defer. List entries are
// cut into fields, checked, and logged when malformed. range_to_cidr serves both this code and the
// address groups by splitting an address range into prefixes.
struct field_list {
	std::string f[7];
};

// Fields 0 to count-1 of a list entry (fields separated as getentrybyidx
// separates them), and up to 7 in all; false when one of the first count
// is missing.
bool entry_fields(std::string_view entry, int count, field_list &out)
{
	int n = 0;
	for (size_t start = 0; n < 7; n++) {
		size_t sep = entry.find_first_of(">:", start);
		out.f[n] = entry.substr(start, sep == std::string_view::npos ? sep : sep - start);
		// The break skips the loop's own increment, so the last field is counted by hand: "a>b:c"
		// fills three fields and n is 3.
		if (sep == std::string_view::npos) {
			n++;
			break;
		}
		start = sep + 1;
	}
	// Clears what an earlier entry may have left, so an optional field, such as the source in
	// write_port_forwards, reads as empty when it is absent.
	for (int i = n; i < 7; i++)
		out.f[i].clear();
	return n >= count;
}

bool proto_has(std::string_view proto, std::string_view which)
{
	return proto == which || proto == "both";
}

void skipped(const char *what, const char *entry)
{
	qv_loginfo("firewall", "%s \"%s\" is malformed, skipped", what, entry);
}

// The remote-management sources: an empty list means any source.
std::vector<std::string> remote_sources(bool &any)
{
	std::vector<std::string> blocks;
	std::string remote = nvram_default_get("remote_ip", "0.0.0.0 0");
	// The caller tells two empty results apart by this flag: any set means one rule without a
	// source, any unset means no rule at all.
	any = nvram_default_match("remote_ip_any", "1", "1") || remote.starts_with("0.0.0.0");
	if (any)
		return blocks;
	size_t blank = remote.find(' ');
	std::string start = remote.substr(0, blank);
	// The second word may be just the last number of the address, so "20" after a start ending in
	// .10 means .20.
	std::string end = blank == std::string::npos ? "" : get_complete_ip(start, remote.substr(blank + 1));
	if (!valid_ipv4(start) || !valid_ipv4(end)) {
		qv_loginfo("firewall", "remote management sources \"%s\" are malformed, access closed", remote.c_str());
		return blocks;
	}
	// Rules match prefixes, so a range may need several blocks and then several rules per service.
	std::string cidr = range_to_cidr(start, end);
	char word[32];
	for (const char *p = foreach_first(cidr.c_str(), word, " ", sizeof(word)); p;
	     p = foreach_last(p, word, " ", sizeof(word)))
		blocks.push_back(word);
	return blocks;
}

void write_remote_dnat(const fw_run &run)
{
	bool any;
	std::vector<std::string> blocks = remote_sources(any);
	const char *wan = run.wanaddr.c_str();
	std::string lan = nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall");
	if (lan.empty())	// nowhere to send the WAN's management connections
		return;

	std::string web = port_setting("http_wanport"), ssh = port_setting("sshd_wanport"),
		    sshd = port_setting("sshd_port"), telnet = port_setting("telnet_wanport");
	// A port that is unset closes its own service and leaves the others alone. The any rule and
	// the per-block rules exclude each other, since remote_sources returns no blocks when any is
	// set.
	if (run.remote_web && !web.empty()) {
		const std::string &port = web;
		if (any)
			fw_prerouting("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%d", wan, port.c_str(),
				      lan.c_str(), web_lanport);
		for (const std::string &b : blocks)
			fw_prerouting("-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%d", b.c_str(), wan,
				      port.c_str(), lan.c_str(), web_lanport);
	}
	// ssh needs two ports, the one seen from the WAN and the one the daemon listens on; the two
	// may differ.
	if (run.remote_ssh && !ssh.empty() && !sshd.empty()) {
		const std::string &port = ssh, &local = sshd;
		if (any)
			fw_prerouting("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s", wan, port.c_str(),
				      lan.c_str(), local.c_str());
		for (const std::string &b : blocks)
			fw_prerouting("-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", b.c_str(), wan,
				      port.c_str(), lan.c_str(), local.c_str());
	}
	if (run.remote_telnet && !telnet.empty()) {
		const std::string &port = telnet;
		if (any)
			fw_prerouting("-p tcp -d %s --dport %s -j DNAT --to-destination %s:23", wan, port.c_str(),
				      lan.c_str());
		for (const std::string &b : blocks)
			fw_prerouting("-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:23", b.c_str(), wan,
				      port.c_str(), lan.c_str());
	}
}

// A UPnP slot: "ext>address:int:proto:state[:...]", where ":" may also
// be "," after the internal port and a port may be a range "a-b".
struct upnp_forward {
	std::string ext, intport, proto;
	// The last number of the LAN address, put behind lan_prefix when the rules are written.
	int host = 0;
	bool on = true;
};

std::string first_of_range(std::string_view port)
{
	// Keeps the first port of a range: "5000-5010" gives "5000". Without a dash find returns npos
	// and the whole text is kept.
	return std::string(port.substr(0, port.find('-')));
}

// Fills u from one slot and returns false on a text that does not have the expected form. Ports
// and the protocol are only cut out here, not checked; that is left to write_upnp_forwards. From
// "8080>.20:80:tcp:on" come ext 8080, host 20, internal port 80, protocol tcp and on.
bool parse_upnp(std::string_view value, upnp_forward &u)
{
	value = value.substr(0, 1000);
	size_t gt = value.find('>');
	if (gt == std::string_view::npos)
		return false;
	u.ext = first_of_range(value.substr(0, gt));
	std::string_view rest = value.substr(gt + 1);
	size_t colon = rest.find(':');
	if (colon == std::string_view::npos)
		return false;
	std::string_view addr = rest.substr(0, colon);
	rest = rest.substr(colon + 1);
	std::string_view parts[3];
	for (int i = 0; i < 3; i++) {
		size_t sep = rest.find_first_of(":,");
		// Only the third part, the state, may be the last in the text; anything after it is
		// ignored.
		if (sep == std::string_view::npos && i < 2)
			return false;
		parts[i] = rest.substr(0, sep);
		rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
	}
	u.intport = first_of_range(parts[0]);
	u.proto = parts[1];
	// Only the exact word "off" switches a slot off.
	u.on = parts[2] != "off";
	size_t dot = addr.rfind('.');
	std::string_view last = dot == std::string_view::npos ? addr : addr.substr(dot + 1);
	// With one to three digits std::stoi cannot throw; the caller checks the range.
	if (last.empty() || last.size() > 3 || last.find_first_not_of("0123456789") != std::string_view::npos)
		return false;
	u.host = std::stoi(std::string(last));
	return true;
}

void write_upnp_forwards(const fw_run &run)
{
	// Without a LAN address there is no host to forward to; without a
	// WAN face of a good name, no face to forward from.
	if (run.lan_prefix.empty() || run.wanface_refused)
		return;
	std::string iface = run.wanface.empty() ? "br0" : run.wanface;
	const char *pre = run.lan_prefix.c_str();
	for (int slot = 0; slot < 50; slot++) {
		std::string value = nvram_nget("forward_port%d", slot);
		upnp_forward u;
		// Passes over unused and unreadable slots without logging, as well as hosts outside 1 to
		// 254.
		if (value.empty() || !parse_upnp(value, u) || u.host == 0 || u.host >= 255)
			continue;
		if (!valid_port(u.ext) || !valid_port(u.intport)) {
			skipped("UPnP forward", value.c_str());
			continue;
		}
		const char *target = u.on ? log_target.accept : log_target.drop;
		for (const char *proto : { "tcp", "udp" }) {
			if (!proto_has(u.proto, proto))
				continue;
			// A slot that is off gets no translation, only the drop rule below.
			if (u.on)
				fw_upnp("-i %s -p %s -d %s --dport %s -j DNAT --to-destination %s%d:%s", iface.c_str(), proto,
					run.wanaddr.c_str(), u.ext.c_str(), pre, u.host, u.intport.c_str());
			// The filter sees the packet after DNAT, so this rule names the LAN host and the
			// internal port, not the external one.
			fw_defer("-A upnp -i %s -p %s -m %s -d %s%d --dport %s -j %s\n", iface.c_str(), proto, proto, pre,
				 u.host, u.intport.c_str(), target);
		}
	}
}

void write_port_forwards(const fw_run &run)
{
	std::string list = nvram_safe_get("forward_spec");
	char entry[256];
	for (const char *p = foreach_first(list.c_str(), entry, " ", sizeof(entry)); p;
	     p = foreach_last(p, entry, " ", sizeof(entry))) {
		field_list e;
		// Six fields are required; the seventh, the permitted source, is optional. An entry with
		// fewer is skipped silently.
		if (!entry_fields(entry, 6, e))
			continue;
		const std::string &source = e.f[6];
		const std::string &proto = e.f[2];
		if ((proto != "tcp" && proto != "udp" && proto != "both") || !valid_port(e.f[3]) || !valid_ipv4(e.f[4]) ||
		    !valid_port(e.f[5]) || (!source.empty() && !valid_ipv4_net(source))) {
			skipped("port forward", entry);
			continue;
		}
		bool off = e.f[1] == "off";
		for (const char *p2 : { "tcp", "udp" })
			if (proto_has(proto, p2))
				write_forward_spec_rule(run, p2, source, e.f[3], e.f[4], e.f[5], off);
	}
}

// A range target: a full address, or a host number after the LAN prefix.
std::string range_target(const std::string &target, const std::string &prefix)
{
	if (valid_ipv4(target))
		return target;
	// At most three digits, so std::stoi cannot throw.
	if (target.empty() || target.size() > 3 || target.find_first_not_of("0123456789") != std::string::npos)
		return "";
	int n = std::stoi(target);
	if (n < 1 || n > 254 || prefix.empty())
		return "";
	// Fifteen characters are the longest an IPv4 address in dotted form can be.
	return (prefix + target).substr(0, 15);
}

void write_range_forwards(const fw_run &run)
{
	std::string list = nvram_safe_get("forward_port");
	std::string dmz_host = nvram_safe_get("dmz_ipaddr");
	const char *wan = run.wanface.c_str();
	char entry[256];
	for (const char *p = foreach_first(list.c_str(), entry, " ", sizeof(entry)); p;
	     p = foreach_last(p, entry, " ", sizeof(entry))) {
		field_list e;
		if (!entry_fields(entry, 6, e))
			continue;
		const std::string &proto = e.f[2], &first = e.f[3], &last = e.f[4];
		std::string target = range_target(e.f[5], run.lan_prefix);
		if ((proto != "tcp" && proto != "udp" && proto != "both") || !valid_port(first) || !valid_port(last) ||
		    target.empty()) {
			skipped("port range forward", entry);
			continue;
		}
		bool on = e.f[1] != "off";
		// A forward to the DMZ host that is off must not close it.
		bool to_dmz = run.dmz && (e.f[5] == dmz_host || target == run.lan_prefix + dmz_host);
		const char *f = first.c_str(), *l = last.c_str(), *t = target.c_str();
		// "both" passes this test and the udp one below, so it gets both sets of rules.
		if (proto_has(proto, "tcp")) {
			if (on) {
				// No port in the destination means that DNAT keeps the original one: in a forward
				// of 5000:5010, a packet to 5003 reaches the host on 5003.
				fw_prerouting("-p tcp -d %s --dport %s:%s -j DNAT --to-destination %s", run.wanaddr.c_str(), f, l, t);
				// A second way in, matched by the WAN face instead of the WAN address.
				if (run.dual_access)
					fw_prerouting("-i %s -p tcp --dport %s:%s -j DNAT --to-destination %s", wan, f, l, t);
				fw_defer("-A FORWARD -i %s -p tcp -m tcp -d %s --dport %s:%s -j %s\n", wan, t, f, l,
					 log_target.accept);
			} else if (!to_dmz) {
				fw_defer("-A FORWARD -i %s -p tcp -m tcp -d %s --dport %s:%s -j %s\n", wan, t, f, l,
					 log_target.drop);
			}
		}
		if (proto_has(proto, "udp")) {
			if (on) {
				fw_prerouting("-p udp -d %s --dport %s:%s -j DNAT --to-destination %s", run.wanaddr.c_str(), f, l, t);
				if (run.dual_access)
					fw_prerouting("-i %s -p udp -m udp --dport %s:%s -j DNAT --to-destination %s", wan, f, l, t);
				fw_defer("-A FORWARD -i %s -p udp -m udp -d %s --dport %s:%s -j %s\n", wan, t, f, l,
					 log_target.accept);
			} else if (!to_dmz) {
				fw_defer("-A FORWARD -i %s  -p udp -m udp -d %s --dport %s:%s -j %s\n", wan, t, f, l,
					 log_target.drop);
			}
		}
	}
}

void masquerade_loopback(const std::string &ifname, const std::string &addr, int bits)
{
	if (!valid_ipv4(addr) || bits < 0)
		return;
	// Must stand before the MASQUERADE rule: RETURN takes broadcasts out of the chain untouched.
	fw_postrouting("-o %s -m pkttype --pkt-type broadcast -j RETURN", ifname.c_str());
	// When a LAN host reaches another one through the router, the reply would otherwise go
	// straight back, from an address the first host never contacted. Masquerading brings the reply
	// back through the router.
	fw_postrouting("-o %s -s %s/%d -d %s/%d -j MASQUERADE", ifname.c_str(), addr.c_str(), bits, addr.c_str(), bits);
}

// The side networks: interfaces of the list other than the WAN face and
// the LAN that carry a subnet of their own.
template <class F> void for_side_networks(std::string_view wanface, std::string_view iflist, F f)
{
	std::string lan = nvram_typed_get("lan_ifname", value_kind::ifname, "firewall");
	std::string list(iflist);
	char word[80];
	for (const char *p = foreach_first(list.c_str(), word, " ", sizeof(word)); p;
	     p = foreach_last(p, word, " ", sizeof(word)))
		if (wanface != word && lan != word && is_routed_iface(word))
			f(std::string(word));
}

void write_static_route_snat(const std::string &wanface, const std::string &wanaddr)
{
	std::string list = nvram_safe_get("static_route");
	char entry[80];
	for (const char *p = foreach_first(list.c_str(), entry, " ", sizeof(entry)); p;
	     p = foreach_last(p, entry, " ", sizeof(entry))) {
		std::optional<std::string> net = getentrybyidx_d(entry, 0, "><:,");
		std::optional<std::string> mask = getentrybyidx_d(entry, 1, "><:,");
		std::optional<std::string> nat = getentrybyidx_d(entry, 5, "><:,");
		// Fields 0 and 1 are the network and its mask, and field 5 asks for NAT; only "1" there
		// writes a rule.
		if (!net || !mask || !nat || *nat != "1")
			continue;
		if (!valid_ipv4(*net) || !valid_netmask(*mask)) {
			skipped("static route", entry);
			continue;
		}
		// These networks lie behind the LAN, so the rule for the LAN's own subnet does not match
		// their addresses.
		fw_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", net->c_str(), getmask(*mask), wanface.c_str(),
			       wanaddr.c_str());
	}
}

} // namespace

// Completes a short range end with the start's network part: a start ending in .10 and "20" give
// .20. A full address is returned as it is, and a start without a dot gives an empty string. The
// joined text is not checked here, so the caller must validate it.
std::string get_complete_ip(std::string_view start, std::string_view end)
{
	if (valid_ipv4(end))
		return std::string(end);
	size_t dot = start.rfind('.');
	if (dot == std::string_view::npos)
		return "";
	return std::string(start.substr(0, dot + 1)) + std::string(end);
}

void write_dns_redirect(const char *wanface, std::string_view iflist)
{
	std::string lan = nvram_typed_get("lan_ifname", value_kind::ifname, "firewall");
	std::string lanip = nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall");
	if (lanip.empty())	// no address to redirect to
		return;
	// The LAN's redirects depend on the router's own dnsmasq; the other interfaces below are
	// governed by their own setting alone.
	if (nvram_matchi("dnsmasq_enable", 1)) {
		if (nvram_matchi("dns_redirectdot", 1)) {
			fw_prerouting("-i %s -p udp --dport 853 -j DNAT --to %s:53", lan.c_str(), lanip.c_str());
			fw_prerouting("-i %s -p tcp --dport 853 -j DNAT --to %s:53", lan.c_str(), lanip.c_str());
		}
		if (nvram_matchi("dns_redirect", 1)) {
			fw_prerouting("-i %s -p udp --dport 53 -j DNAT --to %s", lan.c_str(), lanip.c_str());
			fw_prerouting("-i %s -p tcp --dport 53 -j DNAT --to %s", lan.c_str(), lanip.c_str());
		}
	}
	std::string list(iflist.substr(0, 255));
	char word[256];
	for (const char *p = foreach_first(list.c_str(), word, " ", sizeof(word)); p;
	     p = foreach_last(p, word, " ", sizeof(word))) {
		if ((wanface && !strcmp(wanface, word)) || lan == word || !nvram_nmatch("1", "%s_dns_redirect", word))
			continue;
		// An interface may name a DNS server of its own; without a usable one its queries go to
		// the router's LAN address.
		std::string server = nvram_typed_get(std::string(word) + "_dns_ipaddr", value_kind::ipv4, "firewall");
		if (server.empty() || !valid_ipv4(server) || server == "0.0.0.0")
			server = lanip;
		fw_prerouting("-i %s -p udp --dport 53 -j DNAT --to %s", word, server.c_str());
		fw_prerouting("-i %s -p tcp --dport 53 -j DNAT --to %s", word, server.c_str());
	}
}

// Writes one port forward for one protocol: the translation, then the filter rule that goes with
// it. With external port 8080 and internal port 80, the DNAT matches 8080 and the filter rule 80,
// because filtering happens after the translation. The fields go into the rules as they are, so
// they must be checked beforehand, as write_port_forwards does.
void write_forward_spec_rule(const fw_run &run, const std::string &proto, const std::string &source,
			     const std::string &extport, const std::string &ip, const std::string &intport, bool disabled)
{
	const std::string &wanface = run.wanface, &wanaddr = run.wanaddr;
	const char *pr = proto.c_str(), *ext = extport.c_str(), *to = ip.c_str(), *in = intport.c_str();
	const char *target = disabled ? log_target.drop : log_target.accept;
	// A packet translated to the router's own address is delivered locally and passes INPUT, not
	// FORWARD.
	bool to_router = run.lanip == ip;
	// A disabled forward gets no translation but still leaves a drop rule for the internal host
	// and port.
	if (!disabled) {
		if (!source.empty())
			fw_prerouting("-p %s -m %s -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", pr, pr,
				      source.c_str(), wanaddr.c_str(), ext, to, in);
		else
			fw_prerouting("-p %s -m %s -d %s --dport %s -j DNAT --to-destination %s:%s", pr, pr, wanaddr.c_str(),
				      ext, to, in);
		// This rule carries no source; a given source is enforced by the filter rule below.
		if (run.dual_access)
			fw_prerouting("-i %s -p %s -m %s --dport %s -j DNAT --to-destination %s:%s", wanface.c_str(), pr, pr,
				      ext, to, in);
	}
	if (!source.empty()) {
		// Inserted, not appended, so that it is reached before the rules already in INPUT.
		if (to_router)
			fw_defer("-I INPUT -p %s -m %s -s %s -d %s --dport %s -j %s\n", pr, pr, source.c_str(), to, in, target);
		else
			fw_defer("-A FORWARD -p %s -m %s -s %s -d %s --dport %s -j %s\n", pr, pr, source.c_str(), to, in, target);
	} else if (to_router) {
		fw_defer("-I INPUT -i %s -p %s -m %s -d %s --dport %s -j %s\n", wanface.c_str(), pr, pr, to, in, target);
	} else {
		fw_defer("-A FORWARD -i %s -p %s -m %s -d %s --dport %s -j %s\n", wanface.c_str(), pr, pr, to, in, target);
	}
}

// Walks the same list for both halves of the table. Mode 0 sets up the alias addresses, the DNAT
// and the filter rules; any other mode writes only the SNAT that gives outgoing packets the
// matching external address.
void write_one_to_one_nat(int mode, const std::string &wanface)
{
	std::string list = nvram_safe_get("forward_ip");
	const char *wan = wanface.c_str();
	int alias = 0;
	char entry[256];
	for (const char *p = foreach_first(list.c_str(), entry, " ", sizeof(entry)); p;
	     p = foreach_last(p, entry, " ", sizeof(entry))) {
		field_list e;
		if (!entry_fields(entry, 4, e))
			continue;
		// Counted before the checks, so entries that are off or malformed use up a number too and
		// do not shift those after them.
		int n = alias++;
		const std::string &ext = e.f[2], &in = e.f[3];
		bool on = e.f[1] != "off";
		if (!valid_ipv4(ext) || !valid_ipv4(in)) {
			// Logged in mode 0 only, since the list is read a second time for SNAT.
			if (mode == 0)
				skipped("one-to-one NAT", entry);
			continue;
		}
		if (mode == 0 && on) {
			// The external address is put on an alias of the WAN face, with a host mask so that no
			// route to a subnet comes with it.
			if (valid_ifname(wanface))
				eval_va("ifconfig", qv_sprintf("%s:%d", wan, n), ext, "netmask", "255.255.255.255", "up");
			fw_prerouting("-i %s -d %s -j DNAT --to-destination %s", wan, ext.c_str(), in.c_str());
			fw_defer("-A FORWARD -i %s -d %s -j %s\n", wan, in.c_str(), log_target.accept);
		} else if (mode == 0) {
			fw_defer("-A FORWARD -i %s -d %s -j %s\n", wan, in.c_str(), log_target.drop);
		} else if (on) {
			fw_postrouting("-o %s -s %s -j SNAT --to-source %s", wan, in.c_str(), ext.c_str());
		}
	}
}

void remove_nat_aliases(const std::string &wanface)
{
	if (!valid_ifname(wanface))
		return;
	std::string list = nvram_safe_get("forward_ip");
	// Counts each word of the list, while write_one_to_one_nat counts only complete entries, so
	// the numbers here reach at least as far as those given out. Run it while forward_ip still
	// holds the list the aliases were made from.
	int n = 0;
	char entry[256];
	for (const char *p = foreach_first(list.c_str(), entry, " ", sizeof(entry)); p;
	     p = foreach_last(p, entry, " ", sizeof(entry)))
		eval_va_silence("ifconfig", qv_sprintf("%s:%d", wanface.c_str(), n++), "0.0.0.0");	// may not be there
}

// Order decides here, since the first matching DNAT ends the walk: DNS redirection and management
// first, then explicit forwards, then UPnP and triggers, and the DMZ last.
void write_dnat_rules(const fw_run &run)
{
	write_dns_redirect(run.wanface.c_str(), run.iflist);
	write_remote_dnat(run);
	fw_prerouting("-p icmp -d %s -j DNAT --to-destination %s", run.wanaddr.c_str(),
		      nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall").c_str());
	// Has to come before the writers below, which queue their filter rules with fw_defer.
	fw_defer_reset();
	if (has_gateway()) {
		writeprocsysnet("netfilter/nf_conntrack_helper",
				nvram_default_get("net.netfilter.nf_conntrack_helper", "1"));
		write_one_to_one_nat(0, run.wanface);
		if (nvram_matchi("upnp_enable", 1))
			write_upnp_forwards(run);
		write_port_forwards(run);
		write_range_forwards(run);
		fw_prerouting("-j upnp");
		fw_prerouting("-d %s -j TRIGGER --trigger-type dnat", run.wanaddr.c_str());
	}
	// Last on purpose: it has no port match, so it takes what no earlier rule claimed and would
	// hide rules placed after it.
	if (run.dmz)
		fw_prerouting("-d %s -j DNAT --to-destination %s%s", run.wanaddr.c_str(), run.lan_prefix.c_str(),
			      nvram_safe_get("dmz_ipaddr").c_str());
}

void write_snat_rules(const std::string &wanface, const std::string &wanaddr, const std::string &iflist)
{
	const char *wan = wanface.c_str(), *addr = wanaddr.c_str();
	// Without a gateway role nothing is translated, apart from the one case below.
	if (!has_gateway()) {
		put_notrack_rule();
		if (!wanface.empty() && wanactive(wanaddr) && nvram_matchi("wl_br1_enable", 1))
			fw_postrouting("-o %s -j SNAT --to-source %s", wan, addr);
		return;
	}
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
		fw_postrouting("-o %s -j SNAT --to-source %s", nvram_typed_get("tvnicfrom", value_kind::ifname, "firewall").c_str(),
			       nvram_typed_get("tvnicaddr", value_kind::ipv4, "firewall").c_str());
	std::string lanip = nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall");
	int lanbits = getmask(nvram_typed_get("lan_netmask", value_kind::netmask, "firewall"));
	if (!wanface.empty() && wanactive(wanaddr) && !nvram_matchi("br0_nat", 0)) {
		// These rules name single hosts and must precede the rule for the whole LAN, which would
		// otherwise match first and give them the common WAN address.
		write_one_to_one_nat(1, wanface);
		fw_postrouting("-s %s -o %s -j SNAT --to-source %s", setting_net("lan").c_str(), wan, addr);
		write_static_route_snat(wanface, wanaddr);
	}
	if (dual_access()) {
		std::string port = getSTA();
		// Without a wireless client interface the configured WAN interface is used instead.
		if (port.empty())
			port = nvram_typed_get("wan_ifname", value_kind::ifname, "firewall");
		std::string portaddr = getifaddr(port.c_str(), AF_INET);
		if (!portaddr.empty())
			fw_postrouting("-o %s -j SNAT --to-source %s", port.c_str(), portaddr.c_str());
	}
	for_side_networks(wanface, iflist, [&](const std::string &ifname) {
		// NAT is on by default for a side network, so only a setting other than "1" turns it off.
		if (nvram_default_nget("1", "%s_nat", ifname.c_str()) == "1")
			fw_postrouting("-s %s -o %s -j SNAT --to-source %s", setting_net(ifname).c_str(), wan, addr);
	});
	bool loopback = nvram_matchi("block_loopback", 0) || nvram_match("filter", "off");
	if (loopback)
		insmod("xt_pkttype");
	for_side_networks(wanface, iflist, [&](const std::string &ifname) {
		// The interface's own setting wins; the general block_loopback value is its default.
		std::string bloop = nvram_default_nget(nvram_safe_get("block_loopback"), "%s_bloop", ifname.c_str());
		std::string path = "ipv4/conf/" + ifname + "/loop";
		// "0" means that loopback is not blocked. A filter that is off opens it as well, whatever
		// the setting says.
		if (bloop == "0" || nvram_match("filter", "off")) {
			masquerade_loopback(ifname, nvram_typed_get(ifname + "_ipaddr", value_kind::ipv4, "firewall"),
					    getmask(nvram_typed_get(ifname + "_netmask", value_kind::netmask, "firewall")));
			writeprocsysnet(path.c_str(), "1");
		} else {
			writeprocsysnet(path.c_str(), "0");
		}
	});
	if (loopback) {
		masquerade_loopback(nvram_typed_get("lan_ifname", value_kind::ifname, "firewall"), lanip, lanbits);
		writeprocsysnet("ipv4/conf/br0/loop", "1");
	} else {
		writeprocsysnet("ipv4/conf/br0/loop", "0");
	}
	// NAT works on tracked connections, and a NOTRACK rule would keep packets out of the tracking.
	eval_va_silence("iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK");	// often not there
}

namespace {

using octets = unsigned char[4];

uint32_t as_number(const octets a)
{
	// The casts come before the shifts: an octet of 128 or more would otherwise be shifted into
	// the sign bit of an int.
	return uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
}

void prefix_bounds(uint32_t addr, int n, uint32_t &lo, uint32_t &hi)
{
	// The host bits as a mask: n of 28 gives 15, so the block around .20 runs from .16 to .31.
	// Zero is handled apart because shifting a 32-bit value by 32 is undefined.
	uint32_t host = n == 0 ? ~uint32_t(0) : (uint32_t(1) << (32 - n)) - 1;
	lo = addr & ~host;
	hi = addr | host;
}

void append_block(std::string &out, uint32_t addr, int bits)
{
	std::string block = qv_sprintf("%u.%u.%u.%u/%d ", addr >> 24, (addr >> 16) & 0xff, (addr >> 8) & 0xff,
				       addr & 0xff, bits);
	// Limits the text to 1023 characters; the min keeps the unsigned subtraction from wrapping.
	size_t room = 1023 - std::min<size_t>(out.size(), 1023);
	out += block.substr(0, room);
}

int shared_bits(uint32_t a, uint32_t b)
{
	uint32_t diff = a ^ b;
	// __builtin_clz is undefined for 0, so equal addresses are answered apart. For .10 and .20 the
	// last octets differ by 30 under XOR, which leaves 27 shared bits.
	return diff ? __builtin_clz(diff) : 32;
}

// Appends the blocks that cover a to b exactly, in ascending order; a must not be above b. A range
// that is no block by itself is cut in the middle of the smallest block around it, and each half
// is solved alone. For .10 to .20 that block is .0/27: the lower half gives .10/31 and .12/30, the
// upper .16/30 and .20/32. Each call shares more leading bits than its caller, so the recursion
// ends.
void split_range(std::string &out, uint32_t a, uint32_t b)
{
	int n = shared_bits(a, b);
	// One address, or a pair that differs only in the last bit, is a block already.
	if (n == 32 || n == 31) {
		append_block(out, a, n);
		return;
	}
	uint32_t lo, hi;
	prefix_bounds(a, n, lo, hi);
	if (a == lo && b == hi) {
		append_block(out, lo, n);
		return;
	}
	// One more bit splits the block in two, with a in the lower half and b in the upper.
	int m = n + 1;
	prefix_bounds(a, m, lo, hi);
	// If a is the last address of its half, only that one belongs to the range; if it is the
	// first, the whole half does.
	if (a == hi)
		append_block(out, a, 32);
	else if (a == lo)
		append_block(out, lo, m);
	else
		split_range(out, a, hi);
	// The mirror image for b, whose part runs from the start of the upper half.
	prefix_bounds(b, m, lo, hi);
	if (b == lo)
		append_block(out, b, 32);
	else if (b == hi)
		append_block(out, lo, m);
	else
		split_range(out, lo, b);
}

bool read_octets(std::string_view text, octets out)
{
	unsigned v[4];
	if (sscanf(std::string(text).c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4)
		return false;
	// Only the low eight bits of each number are kept, so the text must have been checked as an
	// address before.
	for (int i = 0; i < 4; i++)
		out[i] = static_cast<unsigned char>(v[i]);
	return true;
}

} // namespace

// Returns the blocks separated by blanks, with one after the last as well, ready for a
// foreach_first loop. Text that cannot be read counts as zeros, so both ends should be validated
// first.
std::string range_to_cidr(std::string_view start, std::string_view end)
{
	std::string out;
	octets a{}, b{};
	read_octets(start, a);
	read_octets(end, b);
	split_range(out, as_number(a), as_number(b));
	return out;
}
