// Classes and marks of single hosts, MAC addresses and devices.
#include "qos/qos.h"
#include "qos/shaper.h"

#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"

namespace {

// The first client's base. Each accepted client takes the next multiple of ten, so three clients
// get 210, 220 and 230, whichever of the three settings they come from.
constexpr int FIRST_BASE = 210;

// The words of each "|"-separated entry, up to the first entry with fewer
// than `fields` words.  `barred` tells whether a "|" followed the entry.
struct entry {
	std::vector<std::string> w;
	bool barred;
};
std::vector<entry> entries(const std::string &list, size_t fields)
{
	std::vector<entry> out;
	// The <= lets a trailing "|" lead to one more, empty entry, which has too few words and ends
	// the loop. An empty list ends the same way, with no entries.
	for (size_t pos = 0; pos <= list.size();) {
		size_t bar = list.find('|', pos);
		entry e{ word_list(list.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos), 32),
			 bar != std::string::npos };
		// Stops instead of skipping, so one short entry also drops those behind it. In return the
		// callers may index the first `fields` words without a check.
		if (e.w.size() < fields)
			break;
		out.push_back(std::move(e));
		if (bar == std::string::npos)
			break;
		pos = bar + 1;
	}
	return out;
}

struct client {
	std::string name;	// MAC address, IP address or network, device
	// The first two are held to 1 to QOS_RATE_MAX, while n1 and n2 may be negative. For a device
	// with a named service, n2 is also the level given to that service's filter.
	int up, down, n1, n2;
	// "|" when the entry had no service word but a bar followed it; names_no_service treats that
	// like "none".
	std::string service;	// devices: "" when the entry has no service field
	// Client classes are counted from here, and base + 3 is the level whose mark the client's
	// remaining traffic gets.
	int base;
};

// The entries of one setting that can be applied; a bad one is logged
// and skipped, the others keep their order.  The numbers sit at
// fields[0..3].
std::vector<client> clients(const char *key, size_t fields, const int (&at)[4], bool (*valid)(std::string_view),
			    const char *what, int &base)
{
	// base is the caller's counter and moves on across calls, so the three settings never share
	// numbers. A refused entry uses none.
	std::vector<client> out;
	std::string list = nvram_safe_get(key);
	for (const entry &e : entries(list, fields)) {
		std::optional<long long> n[4];
		// Every index in `at` must be below fields, because only that many words are certain to
		// exist. The bounds of the last two numbers fit an int, and QOS_RATE_MAX has to fit one as
		// well for the casts further down.
		for (int i = 0; i < 4; i++)
			n[i] = number_value(e.w[at[i]], i < 2 ? 1 : -2147483647, i < 2 ? QOS_RATE_MAX : 2147483647);
		if (!valid(e.w[0])) {
			qv_loginfo("qos", "%s: \"%s\" is not %s, left out", key, log_safe(e.w[0]).c_str(), what);
			continue;
		}
		if (!n[0] || !n[1] || !n[2] || !n[3]) {
			qv_loginfo("qos", "%s: %s has a limit that is not a number from 1 to %lld, left out", key,
				   log_safe(e.w[0]).c_str(), QOS_RATE_MAX);
			continue;
		}
		// base does not advance here, so once the numbers run out every later valid entry is
		// refused too, each with its own log line.
		if (base + 4 > QOS_LEVEL_MAX) {
			qv_loginfo("qos", "%s: no class left for %s, left out", key, log_safe(e.w[0]).c_str());
			continue;
		}
		// With five fields, "eth1 1000 2000 0 10 http" gives "http", the same entry without the
		// last word but with a bar behind it gives "|", and with neither it gives "".
		std::string service;
		if (e.w.size() > fields)
			service = e.w[fields];
		else if (e.barred)
			service = "|";
		out.push_back({ e.w[0], int(*n[0]), int(*n[1]), int(*n[2]), int(*n[3]), service, base });
		base += 10;
	}
	return out;
}

bool ipv6_on()
{
	return nvram_match("ipv6_enable", "1");
}

void mangle(const char *tool, std::vector<std::string> args)
{
	args.insert(args.begin(), { tool, "-t", "mangle" });
	eval_argv(std::move(args), false, false);
}

// Each rule of `rules` in the IPv4 table, then in the IPv6 one when IPv6
// is on; a delete that finds nothing is expected and kept quiet.
void mangle_each(const std::vector<std::vector<std::string>> &rules)
{
	for (const char *tool : { "iptables", "ip6tables" }) {
		// The third letter tells ip6tables from iptables. It comes last in the list, so the break
		// skips nothing else.
		if (tool[2] == '6' && !ipv6_on())
			break;
		for (const auto &r : rules) {
			std::vector<std::string> args = r;
			args.insert(args.begin(), { tool, "-t", "mangle" });
			// A rule must start with its operation: r[0] is read without a check and decides
			// whether a failure is kept quiet.
			eval_argv(std::move(args), false, r[0] == "-D");
		}
	}
}

bool bridged(const std::string &dev)
{
	return nvram_nmatch("1", "%s_bridged", dev.c_str());
}

// A mac80211 device is not taken down here, but its name goes into downed_interfaces() all the
// same.
void take_down(const std::string &dev)
{
	if (!is_mac80211(dev.c_str()))
		eval_va("ifconfig", dev, "down");
	word_list_add(downed_interfaces(), dev);
}

// An empty service does not count: such a device gets neither service filters nor a mark rule,
// just its chains and their RETURN.
bool names_no_service(const client &d)
{
	return d.service == "|" || d.service == "none";
}

// Builds the device's two chains and hooks them into FILTER_IN and FILTER_OUT. The chains come
// first because iptables refuses a jump to a chain that does not exist.
void device_chains(const client &d, bool lan_mode)
{
	std::string in = "FILTER_" + d.name + "_IN", out = "FILTER_" + d.name + "_OUT";
	for (const char *tool : { "iptables", "ip6tables" }) {
		if (tool[2] == '6' && !ipv6_on())
			break;
		for (const std::string &chain : { in, out }) {
			// iptables deletes only an empty chain, so the flush has to come first. If an old jump
			// still refers to the chain the delete fails too, but the flush has emptied it for
			// reuse.
			eval_va_silence(tool, "-t", "mangle", "-F", chain);
			eval_va_silence(tool, "-t", "mangle", "-X", chain);
			mangle(tool, { "-N", chain });
		}
	}
	if (lan_mode) {
		// For a bridge port, iptables sees the bridge as the incoming interface, so the port
		// itself has to be matched with physdev. INPUT covers traffic to the router and FORWARD
		// traffic through it.
		if (bridged(d.name)) {
			take_down(d.name);
			if (qos_has_imq())
				mangle_each({ { "-D", "INPUT", "-m", "physdev", "--physdev-in", d.name, "-j", "IMQ", "--todev", "0" },
					      { "-A", "INPUT", "-m", "physdev", "--physdev-in", d.name, "-j", "IMQ", "--todev", "0" },
					      { "-D", "FORWARD", "-m", "physdev", "--physdev-in", d.name, "-j", "IMQ", "--todev", "0" },
					      { "-A", "FORWARD", "-m", "physdev", "--physdev-in", d.name, "-j", "IMQ", "--todev", "0" } });
		} else if (qos_has_imq()) {
			mangle_each({ { "-D", "INPUT", "-i", d.name, "-j", "IMQ", "--todev", "0" },
				      { "-A", "INPUT", "-i", d.name, "-j", "IMQ", "--todev", "0" },
				      { "-D", "FORWARD", "-i", d.name, "-j", "IMQ", "--todev", "0" },
				      { "-A", "FORWARD", "-i", d.name, "-j", "IMQ", "--todev", "0" } });
		}
		// Without IMQ, bridged and unbridged devices are steered the same way.
		if (!qos_has_imq())
			qos_steer(d.name, 0);
	}
	if (bridged(d.name)) {
		take_down(d.name);
		std::vector<std::string> jin = { "FILTER_IN", "-m", "physdev", "--physdev-in", d.name, "-j", in };
		// The outgoing port is known only for bridged frames, hence --physdev-is-bridged.
		std::vector<std::string> jout = { "FILTER_OUT", "-m", "physdev", "--physdev-is-bridged", "--physdev-out",
						  d.name, "-j", out };
		std::vector<std::vector<std::string>> rules;
		// Both deletes run before both appends, so running this again does not pile up duplicate
		// jumps.
		for (const char *op : { "-D", "-A" })
			for (const auto &j : { jin, jout }) {
				rules.push_back(j);
				rules.back().insert(rules.back().begin(), op);
			}
		mangle_each(rules);
	} else {
		mangle_each({ { "-D", "FILTER_IN", "-i", d.name, "-j", in },
			      { "-D", "FILTER_OUT", "-o", d.name, "-j", out },
			      { "-A", "FILTER_IN", "-i", d.name, "-j", in },
			      { "-A", "FILTER_OUT", "-o", d.name, "-j", out } });
	}
}

// Fills the chains that device_chains made, so it must run after it, and both must build the chain
// names alike.
void device_services(const client &d, const std::vector<qos_svc> &services)
{
	std::string in = "FILTER_" + d.name + "_IN", out = "FILTER_" + d.name + "_OUT";
	if (names_no_service(d)) {
		// Without a named service, every configured service gets a filter at its own level.
		for (const qos_svc &s : services)
			for (const std::string &chain : { in, out })
				add_client_dev_srvfilter(s.name.c_str(), s.proto.c_str(), s.ports.c_str(), s.level, d.base,
							 chain.c_str());
		return;
	}
	if (d.service.empty())
		return;
	// Only the first filter of that name counts, as the function returns after it. Its ports are
	// written as a range even for one port, such as "80:80", and a name found nowhere adds
	// nothing.
	for (const qos_filter_rec &f : get_filters_list()) {
		if (f.name != d.service)
			continue;
		std::string ports = qv_sprintf("%d:%d", f.portfrom, f.portto);
		for (const std::string &chain : { in, out })
			add_client_dev_srvfilter(f.name.c_str(), qos_proto_name(f.proto), ports.c_str(), d.n2, d.base,
						 chain.c_str());
		return;
	}
}

} // namespace

// Works through MAC addresses, then IPv4 hosts, then devices. The rules are appended and test for
// the unmarked value, so a packet marked by an earlier rule is passed over by later ones.
void write_client_marks()
{
	conf_file ips("/tmp/aqos_ips"), macs("/tmp/aqos_macs");
	char unmarked[32], mark[32];
	qos_nfmark(unmarked, sizeof unmarked, 0);
	// Needed before device_chains adds its physdev rules.
	insmod("xt_physdev");
	std::vector<qos_svc> services = qos_services();
	bool lan_mode = nvram_match("wshaper_dev", "LAN");

	// Shared by the three clients() calls below; resetting it between them would give two clients
	// the same classes.
	int base = FIRST_BASE;
	for (const client &c : clients("svqos_macs", 6, { 1, 2, 4, 5 }, valid_mac, "a MAC address", base)) {
		if (macs)
			macs.line("%s\n", c.name.c_str());
		add_client_classes(c.base, c.up, c.down, c.n1, c.n2);
		// The service filters go in before the general mark rule, which is meant for what they
		// leave unmarked.
		for (const qos_svc &s : services)
			add_client_mac_srvfilter(s.name.c_str(), s.proto.c_str(), s.ports.c_str(), s.level, c.base,
						 c.name.c_str());
		// The first client, with base 210, gets the mark of level 213.
		qos_nfmark(mark, sizeof mark, c.base + 3);
		// Only FILTER_IN gets this rule, as iptables can match a MAC address as the source only.
		mangle_each({ { "-A", "FILTER_IN", "-m", "mac", "--mac-source", c.name, "-m", "mark", "--mark", unmarked, "-j",
				"MARK", "--set-mark", mark } });
	}
	for (const client &c : clients("svqos_ips", 5, { 1, 2, 3, 4 }, valid_ipv4_net, "an IPv4 address or network", base)) {
		if (ips)
			ips.line("%s\n", c.name.c_str());
		add_client_classes(c.base, c.up, c.down, c.n1, c.n2);
		for (const qos_svc &s : services)
			add_client_ip_srvfilter(s.name.c_str(), s.proto.c_str(), s.ports.c_str(), s.level, c.base,
						c.name.c_str());
		qos_nfmark(mark, sizeof mark, c.base + 3);
		// Four rules per host, for either address in either chain. They go to iptables alone
		// because valid_ipv4_net lets no IPv6 address through.
		for (const char *chain : { "FILTER_OUT", "FILTER_IN" })
			for (const char *dir : { "-s", "-d" })
				mangle("iptables", { "-A", chain, dir, c.name, "-m", "mark", "--mark", unmarked, "-j", "MARK",
						     "--set-mark", mark });
	}

	// Kept in a variable because three passes follow: chains first, then classes and service
	// filters, then the closing rules.
	std::vector<client> devs = clients("svqos_devs", 5, { 1, 2, 3, 4 }, valid_ifname, "an interface name", base);
	for (const client &d : devs)
		device_chains(d, lan_mode);
	for (const client &d : devs) {
		add_client_classes(d.base, d.up, d.down, d.n1, d.n2);
		device_services(d, services);
	}
	for (const client &d : devs) {
		std::string in = "FILTER_" + d.name + "_IN", out = "FILTER_" + d.name + "_OUT";
		qos_nfmark(mark, sizeof mark, d.base + 3);
		std::vector<std::vector<std::string>> rules;
		if (names_no_service(d))
			for (const char *op : { "-D", "-A" })
				for (const std::string &chain : { in, out })
					rules.push_back({ op, chain, "-m", "mark", "--mark", unmarked, "-j", "MARK", "--set-mark", mark });
		// RETURN must be the last rule of each chain, after the service filters and the mark, as
		// nothing behind it would be reached. It sends the packet back to the chain that jumped
		// here.
		for (const char *op : { "-D", "-A" })
			for (const std::string &chain : { in, out })
				rules.push_back({ op, chain, "-j", "RETURN" });
		mangle_each(rules);
	}
}
