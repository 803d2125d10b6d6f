// The access restriction groups grp_N and advgrp_N, and the outgoing port
// triggers.
#include "firewall/firewall.h"
#include "firewall/telemetry.h"
#include "platform/ifinfo.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "qos/qos_services.h"

#include <cstring>
#include <strings.h>

namespace {

// Turns the numbered access restriction groups and the port trigger list from nvram into iptables
// rule lines. write_group_chains visits each group; the group's status picks a target, either a
// plain drop or a jump into advgrp_N, and the MAC, address and port lists become grp_N rules with
// that target. write_advanced_group_rules then fills advgrp_N from the chosen services, the P2P
// switch and the web filters. words and split_items cut the stored lists apart, and malformed MAC,
// address and port entries are logged and skipped, so one bad entry does not cost the rest of its
// list.
constexpr std::string_view SEP = "<&nbsp;>";

void bad_entry(const char *what, int n, const std::string &entry)
{
	qv_loginfo("firewall", "%s \"%s\" of rule %d is malformed, skipped", what, entry.c_str(), n);
}

std::vector<std::string> words(const std::string &list, size_t size)
{
	std::vector<std::string> out;
	char word[256];
	// The cap keeps a caller's size from exceeding the buffer, whatever length it asks for.
	size = std::min(size, sizeof(word));
	for (const char *p = foreach_first(list.c_str(), word, " ", size); p; p = foreach_last(p, word, " ", size))
		out.push_back(word);
	return out;
}

// The parts of a text between separators; with `only_closed` the part
// after the last separator is left out.
std::vector<std::string> split_items(std::string_view text, size_t max, bool only_closed)
{
	std::vector<std::string> out;
	for (;;) {
		size_t sep = text.find(SEP);
		if (sep == std::string_view::npos) {
			// A tail without a separator counts only when only_closed is false: "a<&nbsp;>b" gives
			// "a" and "b", or just "a" with only_closed. An empty tail is not stored, while an
			// empty part between two separators is.
			if (!only_closed && !text.empty())
				out.emplace_back(text.substr(0, max));
			return out;
		}
		// Cutting at max shortens the stored item only; the scan still moves past the whole item,
		// so the excess never turns up as an item of its own.
		out.emplace_back(text.substr(0, std::min(sep, max)));
		text = text.substr(sep + SEP.size());
	}
}

// The group's interfaces: none for "Any" or an empty list.
std::vector<std::string> group_ifaces(const std::string &list, int n)
{
	std::vector<std::string> out;
	// The callers answer an empty result with rules that have no -i match, so these apply on every
	// interface.
	if (list.empty() || list == "Any")
		return out;
	for (const std::string &ifname : words(list, 32)) {
		if (valid_ifname(ifname))
			out.push_back(ifname);
		else
			bad_entry("interface", n, ifname);
	}
	return out;
}

void write_mac_rules(int n, const std::vector<std::string> &ifaces, const std::string &target)
{
	std::string macs = nvram_nget("filter_mac_grp%d", n);
	if (macs.empty())
		return;
	insmod("ipt_mac xt_mac");
	for (const std::string &mac : words(macs, 256)) {
		if (!valid_mac(mac)) {
			bad_entry("MAC address", n, mac);
			continue;
		}
		const char *m = mac.c_str(), *t = target.c_str();
		// An address gets either one pair of rules without -i or, from the loop below, one pair
		// per interface: two addresses on two interfaces make eight rules.
		if (ifaces.empty()) {
			fw_append("grp_%d -m mac --mac-source %s -j %s", n, m, t);
			fw_append("grp_%d -m mac --mac-destination %s -j %s", n, m, t);
		}
		for (const std::string &i : ifaces) {
			fw_append("grp_%d -i %s -m mac --mac-source %s -j %s", n, i.c_str(), m, t);
			fw_append("grp_%d -i %s -m mac --mac-destination %s -j %s", n, i.c_str(), m, t);
		}
	}
}

void write_dport_rules(int n, const std::vector<std::string> &ifaces, const std::string &target)
{
	for (const std::string &entry : words(nvram_nget("filter_dport_grp%d", n), 256)) {
		std::optional<std::string> proto = getentrybyidx(entry, 0), first = getentrybyidx(entry, 1),
					   last = getentrybyidx(entry, 2);
		// An incomplete or disabled entry is passed over before the validity check, so it leaves
		// no log line.
		if (!proto || !first || !last || *proto == "disable")
			continue;
		if ((*proto != "tcp" && *proto != "udp" && *proto != "both") || !valid_port(*first) || !valid_port(*last)) {
			bad_entry("port range", n, entry);
			continue;
		}
		const char *f = first->c_str(), *l = last->c_str(), *t = target.c_str();
		// "both" goes through the loop twice: both, 80, 90 with no interface gives a tcp and a udp
		// rule for 80:90.
		for (const char *p : { "tcp", "udp" }) {
			if (*proto != p && *proto != "both")
				continue;
			if (ifaces.empty())
				fw_append("grp_%d -p %s --dport %s:%s -j %s", n, p, f, l, t);
			for (const std::string &i : ifaces)
				fw_append("grp_%d -i %s -p %s --dport %s:%s -j %s", n, i.c_str(), p, f, l, t);
		}
	}
}

// A value after a "$MARK:" of a rule text, up to the next "$" marker.
std::string find_match_pattern(const std::string &text, std::string_view marker, size_t max)
{
	size_t at = text.find(marker);
	if (at == std::string::npos)
		return "";
	std::string value = text.substr(at + marker.size());
	// Without a closing "$" find returns npos and max alone bounds the value. For the marker
	// "$STAT:", the text "$STAT:2$NAME:x" gives "2".
	return value.substr(0, std::min(value.find('$'), max));
}

void write_group_chain(const std::string &lan_prefix, int n)
{
	std::string rule = nvram_nget("filter_rule%d", n);
	if (rule.empty())
		return;
	std::string iflist = find_match_pattern(rule, "$IF:", 39);
	std::string status = find_match_pattern(rule, "$STAT:", 14);
	std::string target;
	// Status 1 drops at once, and status 2 hands the packet to advgrp_N for closer matching,
	// except in group 14, where it drops as well. Another status leaves the group without rules,
	// the advanced ones included.
	if (status == "1" || (status == "2" && n == 14))
		target = log_target.drop;
	else if (status == "2")
		target = qv_sprintf("advgrp_%d", n);
	else
		return;
	std::vector<std::string> ifaces = group_ifaces(iflist, n);
	write_mac_rules(n, ifaces, target);
	std::string joined;
	for (const std::string &i : ifaces)
		joined += (joined.empty() ? "" : " ") + i;
	// The address writer takes its interfaces as one blank-separated text, with a null pointer for
	// none.
	write_ip_group_rules(lan_prefix, n, ifaces.empty() ? nullptr : joined.c_str(), target);
	write_dport_rules(n, ifaces, target);
	// Runs for both statuses, although the rules written above jump to advgrp_N only with status 2
	// and a group other than 14.
	write_advanced_group_rules(n);
}

// One service definition: "$NAME:nnn:...$PROT:nnn:...$PORT:nnn:...".
struct service_def {
	// proto holds either a transport (tcp, udp, both, icmp) or a way of matching (dpi, risk, p2p).
	// port is read only for tcp, udp and both.
	std::string name, proto, port;
};

std::string def_field(std::string_view def, std::string_view marker)
{
	size_t at = def.find(marker);
	// Makes sure the three length digits and their colon lie inside the text before they are read.
	if (at == std::string_view::npos || at + marker.size() + 4 > def.size())
		return "";
	std::string_view len = def.substr(at + marker.size(), 3);
	// The digit check also keeps std::stoul from throwing.
	if (len.find_first_not_of("0123456789") != std::string_view::npos || def[at + marker.size() + 3] != ':')
		return "";
	// The length prefix decides where a value ends, so it may contain "$" or ":" itself. In
	// "$NAME:004:http$PROT:003:tcp" the name starts at offset 10 and is 4 long, "http". A length
	// past the end yields what is left.
	return std::string(def.substr(at + marker.size() + 4, std::stoul(std::string(len))));
}

std::vector<service_def> parse_services(const std::string &text)
{
	std::vector<service_def> out;
	// A definition that lacks a field is kept with an empty string in its place.
	for (const std::string &def : split_items(text, std::string::npos, false))
		out.push_back({ def_field(def, "$NAME:"), def_field(def, "$PROT:"), def_field(def, "$PORT:") });
	return out;
}

// ndpi protocol names: letters, digits and a few marks, no blanks.
bool valid_proto_name(std::string_view name)
{
	// The name goes into a rule line without quotes, so a blank or a quote in it would change the
	// rule. Commas pass because --proto takes a comma-separated list.
	return !name.empty() && name.size() < 64 &&
	       name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-,") ==
		       std::string_view::npos;
}

bool valid_port_text(std::string_view port)
{
	// Accepts a single port or a range such as "6881:6889", with each end checked by itself.
	size_t colon = port.find(':');
	if (colon == std::string_view::npos)
		return valid_port(port);
	return valid_port(port.substr(0, colon)) && valid_port(port.substr(colon + 1));
}

void write_telemetry(int n, const std::string &name, const char *drop)
{
	// Besides the address drops, two of the three names set an nvram flag for dnsmasq. The last
	// branch takes any other name as ubnt-telemetry, so the caller must pass only the three it
	// tests for.
	if (name == "windows-telemetry") {
		nvram_seti("dnsmasq_ms_telemetry", 1);
		for (const net_block &b : windows_telemetry)
			fw_append("advgrp_%d -d %d.%d.%d.%d/%d -j %s", n, b.a[0], b.a[1], b.a[2], b.a[3], b.bits, drop);
	} else if (name == "ad-telemetry") {
		for (const net_block &b : ad_telemetry)
			fw_append("advgrp_%d -d %d.%d.%d.%d/%d -j %s", n, b.a[0], b.a[1], b.a[2], b.a[3], b.bits, drop);
	} else {
		nvram_seti("dnsmasq_ubnt_telemetry", 1);
		for (const net_block &b : ubnt_telemetry)
			fw_append("advgrp_%d -d %d.%d.%d.%d -j %s", n, b.a[0], b.a[1], b.a[2], b.a[3], drop);
	}
}

void write_service_rules(int n, const service_def &def, std::string &dpi)
{
	const char *drop = log_target.drop;
	const std::string &pr = def.proto;
	if (pr == "tcp" || pr == "both" || pr == "udp") {
		if (!valid_port_text(def.port)) {
			bad_entry("service ports", n, def.name);
			return;
		}
		// The two tests overlap on "both", which therefore gets a tcp and a udp rule.
		if (pr != "udp")
			fw_append("advgrp_%d -p tcp --dport %s -j %s", n, def.port.c_str(), drop);
		if (pr != "tcp")
			fw_append("advgrp_%d -p udp --dport %s -j %s", n, def.port.c_str(), drop);
	} else if (pr == "icmp") {
		fw_append("advgrp_%d -p icmp -j %s", n, drop);
	}
	nvram_seti("dnsmasq_telemetry", 0);
	// Telemetry is recognised by name after the port rules, so such a service defined as tcp gets
	// its port rule and the address blocks too.
	if (def.name == "windows-telemetry" || def.name == "ad-telemetry" || def.name == "ubnt-telemetry") {
		write_telemetry(n, def.name, drop);
		return;
	}
	if ((pr == "dpi" || pr == "risk") && !valid_proto_name(def.name)) {
		bad_entry("service name", n, def.name);
		return;
	}
	if (pr == "dpi") {
		// Collected rather than written: the caller turns the names of the whole group into one
		// ndpi rule, for instance with --proto http,ssh.
		dpi += (dpi.empty() ? "" : ",") + def.name;
	} else if (pr == "risk") {
		insmod("xt_ndpi");
		int risk = get_risk_by_name(def.name.c_str());
		std::string deps = get_dep_by_name(def.name.c_str());
		// Both lookups must succeed, since the rule needs the risk number as well as the protocols
		// it applies to.
		if (risk >= 0 && !deps.empty())
			fw_append("advgrp_%d -m ndpi --proto %s --risk %d -j %s", n, deps.c_str(), risk, drop);
	} else if (pr == "p2p") {
		const char *option = ipp2p_option(def.name);
		if (!option)
			return;
		insmod("ipt_ipp2p xt_ipp2p");
		fw_append("advgrp_%d -m ipp2p --%s -j %s", n, option, drop);
		// BitTorrent is matched twice, by ipp2p and by ndpi.
		if (!strcmp(option, "bit")) {
			insmod("xt_ndpi");
			fw_append("advgrp_%d -m ndpi --proto bittorrent -j %s", n, drop);
		}
	}
}

void write_p2p_block(int n)
{
	const char *drop = log_target.drop;
	insmod("ipt_layer7 xt_layer7 ipt_ipp2p xt_ipp2p");
	// These twelve are the options ipp2p_option can return; a new one belongs in both places.
	for (const char *option : { "edk", "dc", "gnu", "kazaa", "bit", "apple", "soul", "winmx", "ares", "mute", "waste", "xdcc" })
		fw_append("advgrp_%d -m ipp2p --%s -j %s", n, option, drop);
	insmod("xt_ndpi");
	for (const char *proto : { "bittorrent", "edonkey", "gnutella" })
		fw_append("advgrp_%d -m ndpi --proto %s -j %s", n, proto, drop);
}

void write_web_rules(int n, const char *key_fmt, const char *match)
{
	std::string value = nvram_nget(key_fmt, n);
	if (value.empty())
		return;
	const char *reject = log_target.reject;
	insmod("ipt_webstr");
	// webstr gets the stored value whole, separators included, while the loop below writes one
	// rule per separator-terminated item.
	fw_append("advgrp_%d -p tcp -m webstr --%s \"%s\" -j %s", n, match, value.c_str(), reject);
	for (std::string item : split_items(value, 255, true)) {
		if (item.find("https://") != std::string::npos)
			item = item.substr(std::min<size_t>(8, item.size()));
		// Searches bytes 1 to 600 of tcp packets on any port for the item as plain text, using the
		// Boyer-Moore algorithm.
		fw_append("advgrp_%d -p tcp -m string --string \"%s\" --algo bm --from 1 --to 600 -j %s", n, item.c_str(),
			  reject);
	}
}

} // namespace

// Maps a service name to its ipp2p option, ignoring case, or gives nullptr for an unknown one. The
// lengths are compared first because a string_view need not end in a zero byte and because
// strncasecmp alone would let "are" match "ares". The result points to a string literal, so it
// stays valid.
const char *ipp2p_option(std::string_view name)
{
	static const struct {
		const char *name, *option;
	} p2p[] = {
		{ "bittorrent", "bit" }, { "edonkey", "edk" },	{ "gnutella", "gnu" }, { "ares", "ares" },
		{ "applejuice", "apple" }, { "bearshare", "gnu" }, { "directconnect", "dc" }, { "kazaa", "kazaa" },
		{ "mute", "mute" },	  { "soulseek", "soul" }, { "waste", "waste" },	 { "winmx", "winmx" },
		{ "xdcc", "xdcc" },
	};
	for (const auto &p : p2p)
		if (name.size() == strlen(p.name) && !strncasecmp(name.data(), p.name, name.size()))
			return p.option;
	return nullptr;
}

void write_group_chains(const std::string &lan_prefix)
{
	for (int n = 1; n <= 20; n++)
		write_group_chain(lan_prefix, n);
}

void write_ip_group_rules(const std::string &lan_prefix, int n, const char *ifaces, const std::string &target)
{
	std::vector<std::string> blocks;
	for (const std::string &word : words(nvram_nget("filter_ip_grp%d", n), 256)) {
		size_t dash = word.find('-');
		if (dash != std::string::npos) {
			std::string a = word.substr(0, dash), b = word.substr(dash + 1);
			// If either end lacks a dot, both are taken as host numbers behind the LAN prefix:
			// "10-20" becomes the range from .10 to .20 of the LAN.
			if (a.find('.') == std::string::npos || b.find('.') == std::string::npos) {
				// "0-0" is an unused slot, dropped here before the prefix would make an address of
				// it.
				if (a == "0" && b == "0")
					continue;
				a = lan_prefix + a;
				b = lan_prefix + b;
			}
			if (a == "0.0.0.0" && b == "0.0.0.0")
				continue;
			if (!valid_ipv4(a) || !valid_ipv4(b)) {
				bad_entry("address range", n, word);
				continue;
			}
			// iptables' -s and -d take prefixes, not ranges, so .10 to .20 ends up as four blocks:
			// .10/31, .12/30, .16/30 and .20/32.
			for (const std::string &block : words(range_to_cidr(a, b), 32))
				blocks.push_back(block);
			continue;
		}
		int host = 0;
		// A word that does not start with a number, or gives 0, counts as an unused slot and is
		// not logged.
		if (sscanf(word.c_str(), "%d", &host) != 1 || host == 0)
			continue;
		std::string addr = qv_sprintf("%s%d", lan_prefix.c_str(), host);
		if (!valid_ipv4(addr)) {
			bad_entry("address", n, word);
			continue;
		}
		blocks.push_back(addr);
	}
	std::vector<std::string> iflist = ifaces ? words(ifaces, 32) : std::vector<std::string>();
	for (const std::string &block : blocks) {
		const char *b = block.c_str(), *t = target.c_str();
		// Each block is matched as source and as destination, to catch both directions.
		if (iflist.empty()) {
			fw_append("grp_%d -s %s -j %s", n, b, t);
			fw_append("grp_%d -d %s -j %s", n, b, t);
		}
		for (const std::string &i : iflist) {
			fw_append("grp_%d -i %s -s %s -j %s", n, i.c_str(), b, t);
			fw_append("grp_%d -i %s -d %s -j %s", n, i.c_str(), b, t);
		}
	}
}

void write_advanced_group_rules(int n)
{
	std::vector<service_def> defs = parse_services(get_filter_services(n));
	std::string dpi;
	// Selected items are paired with definitions by exact name; several definitions of one name
	// each write their rules.
	for (const std::string &item : split_items(nvram_nget("filter_port_grp%d", n), 1023, false))
		for (const service_def &def : defs)
			if (def.name == item)
				write_service_rules(n, def, dpi);
	// Must follow the loop, which gathers the names.
	if (!dpi.empty()) {
		insmod("xt_ndpi");
		fw_append("advgrp_%d -m ndpi --proto %s -j %s", n, dpi.c_str(), log_target.drop);
	}
	if (nvram_nmatch("1", "filter_p2p_grp%d", n))
		write_p2p_block(n);
	write_web_rules(n, "filter_web_host%d", "host");
	write_web_rules(n, "filter_web_url%d", "url");
}

void write_port_triggers(const std::string &triggers)
{
	for (const std::string &entry : words(triggers, 256)) {
		// Field 1 is the on/off state, 2 the protocol, 3 and 4 the outgoing ports that trigger, 5
		// and 6 the ports to open in return. Field 0 is not used.
		std::string f[7];
		bool complete = true;
		for (int i = 0; i < 7 && complete; i++) {
			std::optional<std::string> v = getentrybyidx(entry, i);
			complete = v.has_value();
			f[i] = v.value_or("");
		}
		// Entries with fewer than seven fields are skipped without a log line.
		if (!complete || f[1] == "off")
			continue;
		const std::string &proto = f[2];
		if ((proto != "tcp" && proto != "udp" && proto != "both") || !valid_port(f[3]) || !valid_port(f[4]) ||
		    !valid_port(f[5]) || !valid_port(f[6])) {
			qv_loginfo("firewall", "port trigger \"%s\" is malformed, skipped", entry.c_str());
			continue;
		}
		const char *tf = f[3].c_str(), *tl = f[4].c_str(), *of = f[5].c_str(), *ol = f[6].c_str();
		// With "both", either protocol may trigger and --trigger-proto all opens the related ports
		// for both. A single protocol opens them for itself only. The trigger ports appear twice,
		// as a:b for --dport and as a-b for --trigger-match.
		if (proto == "both") {
			for (const char *p : { "tcp", "udp" })
				fw_append("trigger_out -p %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto all "
					  "--trigger-match %s-%s --trigger-relate %s-%s",
					  p, tf, tl, tf, tl, of, ol);
		} else {
			const char *p = proto.c_str();
			fw_append("trigger_out -p %s -m %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto %s "
				  "--trigger-match %s-%s --trigger-relate %s-%s",
				  p, p, tf, tl, p, tf, tl, of, ol);
		}
	}
}
