// The shaper's helper library: class trees, marks, client classes.
#include "qos/qos.h"
#include "qos/qos_services.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <set>
#include <utility>

#include "firewall/firewall.h"
#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"

namespace {

// The devices of this run's trees, for the client classes that follow,
// and what this start did so far.  Made on first use: as a global its
// destructor would run at the end of every command.
struct qos_run {
	// Filled by init_qos and read by add_class and add_client_classes, so init_qos has to run
	// first in the same process. Without it both device names are empty, and add_client_classes
	// skips them.
	struct {
		std::string type = "htb", aqd, up_dev, down_dev;
		int mtu = 1500;
	} tree;
	// Devices already redirected by qos_steer in this start. init_qos empties the set, so steering
	// follows the building of the trees.
	std::set<std::string> steered;
	// The tc commands of this start, loaded at once by qos_tc_flush.
	std::string batch;
};

qos_run &run()
{
	static qos_run r;
	return r;
}

// The five shared classes: level, share of the link in percent, priority.
const struct {
	// The shares add up to 100, so the guaranteed rates together never exceed the link: 10000
	// kbit/s splits into 4000, 3000, 2000, 700 and 300.
	int level, share, prio;
} classes[] = {
	{ 100, 40, 0 }, { 10, 30, 1 }, { 20, 20, 2 }, { 30, 7, 3 }, { 40, 3, 4 },
};
// Class for packets that no filter claims. tc reads this number as hex, just as it reads the "30"
// in "1:30", so both name the same class.
constexpr int DEFAULT_LEVEL = 30;

void tc(const std::vector<std::string> &args)
{
	qos_tc(args);
}

std::string kbit(long long rate)
{
	// Integer division can bring a small share down to 0, for instance 7 percent of 10 kbit/s; the
	// floor keeps such a class at 1kbit.
	return qv_sprintf("%lldkbit", rate < 1 ? 1 : rate);
}

std::string classid(int level)
{
	return qv_sprintf("1:%d", level);
}

bool real_device(const std::string &dev)
{
	return !dev.empty() && dev != "xx";
}

// The qdisc below a class: the queue discipline text, sfq for any other.
std::vector<std::string> leaf_qdisc(const std::string &aqd)
{
	// These names go to tc unchanged, without parameters. The fallback sfq gets a new hash every
	// 10 seconds, so flows that collide do not stay together.
	if (aqd == "codel" || aqd == "fq_codel" || aqd == "pie" || aqd == "cake")
		return { aqd };
	return { "sfq", "perturb", "10" };
}

// One class under parent: its curve or rate up to ceil, and its leaf.
void add_class(const std::string &dev, const std::string &parent, int level, long long rate, long long ceil,
	       int prio, bool leaf)
{
	// The parent has to exist already, so callers add a class before its children. A prio of -1
	// marks an inner class that carries no priority of its own.
	std::vector<std::string> cmd = { "class", "add", "dev", dev, "parent", parent, "classid", classid(level) };
	if (run().tree.type == "hfsc") {
		// With hfsc only priority 0 gets "sc", which sets a real-time and a link-sharing curve;
		// the others share by "ls" alone. "ul" is the ceiling in both cases.
		cmd.insert(cmd.end(), { "hfsc", prio == 0 ? "sc" : "ls", "rate", kbit(rate), "ul", "rate", kbit(ceil) });
	} else {
		cmd.insert(cmd.end(), { "htb", "rate", kbit(rate), "ceil", kbit(ceil) });
		if (prio >= 0)
			cmd.insert(cmd.end(), { "prio", std::to_string(prio) });
		// A quantum of one MTU lets a class send a full packet per round; left out, HTB would
		// derive it from the class rate.
		cmd.insert(cmd.end(), { "quantum", std::to_string(run().tree.mtu) });
	}
	tc(cmd);
	// Inner classes stop here, since their packets are queued in the classes below them.
	if (!leaf)
		return;
	// The level doubles as the major number of the leaf's handle, "10:" below "1:10", so levels
	// must be unique on a device.
	std::vector<std::string> q = { "qdisc", "add", "dev", dev, "parent", classid(level), "handle",
				       qv_sprintf("%d:", level) };
	for (const std::string &w : leaf_qdisc(run().tree.aqd))
		q.push_back(w);
	tc(q);
}

void build_tree(const std::string &dev, long long rate)
{
	// This delete runs at once, while the new tree is gathered by tc() until qos_tc_flush. It is
	// silent because a device may have no tree yet.
	eval_va_silence("tc", "qdisc", "del", "dev", dev, "root");
	tc({ "qdisc", "add", "dev", dev, "root", "handle", "1:", run().tree.type, "default", std::to_string(DEFAULT_LEVEL) });
	// 1:1 holds the whole link rate as both rate and ceiling. The shared classes below it can
	// borrow what the others leave unused, yet together stay within the link.
	add_class(dev, "1:", 1, rate, rate, -1, false);
	for (const auto &c : classes)
		add_class(dev, "1:1", c.level, rate * c.share / 100, rate, c.prio, true);
}

void mark_filter(const std::string &dev, int level)
{
	// Ties the numeric mark to the class text: level 121 is matched as 0x79 under mask 0xffff and
	// sent to "1:121". The prio values 17 and 18 come after those of the shared classes' filters,
	// and each IP version has its own because filters of one prio share a protocol.
	char value[32], mask[32];
	get_tcfmark(value, level, 1);
	get_tcfmark(mask, level, 2);
	tc({ "filter", "add", "dev", dev, "protocol", "ip", "parent", "1:", "prio", "17", "u32", "match", "mark", value,
	     mask, "flowid", classid(level) });
	if (nvram_match("ipv6_enable", "1"))
		tc({ "filter", "add", "dev", dev, "protocol", "ipv6", "parent", "1:", "prio", "18", "u32", "match", "mark",
		     value, mask, "flowid", classid(level) });
}

void mangle(bool ipv6, std::vector<std::string> args)
{
	// Runs at once, unlike the tc commands, so the order of the calls is the order of the rules in
	// the chain.
	args.insert(args.begin(), { ipv6 ? "ip6tables" : "iptables", "-t", "mangle" });
	eval_argv(std::move(args), false, false);
}

// -A chain {head} {service match} -m mark --mark {default} -j MARK --set-mark {client mark}
void client_service_rules(const char *name, const char *type, const char *data, int level, int base,
			  const std::string &chain, const std::vector<std::string> &head, bool ipv6)
{
	// MARK does not end the walk through a chain. The test for a still empty level makes the first
	// matching service win, since later rules no longer see the default mark. With base 120 and
	// level 20 the mark set is 0x7a/0xffff, level 122.
	char unmarked[32], mark[32];
	qos_nfmark(unmarked, sizeof unmarked, 0);
	qos_nfmark(mark, sizeof mark, client_level(base, level));
	for (const auto &m : qos_service_matches(name, type, data, ipv6)) {
		std::vector<std::string> args = { "-A", chain };
		args.insert(args.end(), head.begin(), head.end());
		args.insert(args.end(), m.begin(), m.end());
		args.insert(args.end(), { "-m", "mark", "--mark", unmarked, "-j", "MARK", "--set-mark", mark });
		mangle(ipv6, args);
	}
}

// A port or a range "from:to" of ports.
bool valid_ports(const std::string &ports)
{
	size_t colon = ports.find(':');
	if (colon == std::string::npos)
		return valid_port(ports);
	// Both ends are checked before std::stoi, which throws on text that is no number. "5060:5061"
	// passes, "90:80" does not.
	std::string from = ports.substr(0, colon), to = ports.substr(colon + 1);
	return valid_port(from) && valid_port(to) && std::stoi(from) <= std::stoi(to);
}

// A word tc's batch reader takes as it stands (it splits at blanks and
// reads quotes, backslashes and '#' itself).
bool batch_word(const std::string &w)
{
	// An empty word would vanish in the joined line and shift the words after it, so it is refused
	// too.
	return !w.empty() && w.find_first_of(" \t\n\r\"'\\#") == std::string::npos;
}

} // namespace

void qos_tc(const std::vector<std::string> &args)
{
	// One unsuitable word takes the whole command out of the batch; its words are then handed over
	// as separate arguments and run at once.
	if (!std::all_of(args.begin(), args.end(), batch_word)) {
		std::vector<std::string> argv = args;
		argv.insert(argv.begin(), "tc");
		eval_argv(std::move(argv), false, false);
		return;
	}
	// One command per line, in the order of the calls, which keeps qdiscs before their classes and
	// parents before children.
	for (size_t i = 0; i < args.size(); i++)
		run().batch += (i ? " " : "") + args[i];
	run().batch += '\n';
}

void qos_tc_flush()
{
	if (run().batch.empty())
		return;
	if (buf_to_file(QOS_TC_BATCH, run().batch) == 0)
		eval_va("tc", "-force", "-batch", QOS_TC_BATCH);
	else
		qv_loginfo("qos", "%s: cannot be written, no classes loaded", QOS_TC_BATCH);
	// Cleared after a failed write as well, so a later flush does not load the commands of an
	// earlier one.
	run().batch.clear();
}

void qos_nfmark(char *buf, size_t size, int level)
{
	// Level 0 gives "0x0/0xffff", the test for a packet not yet classified; level 10 gives
	// "0xa/0xffff". The mask leaves the upper 16 bits of the mark alone.
	qv_snprintf(buf, size, "0x%x/0x%x", level & QOS_MARK_MASK, QOS_MARK_MASK);
}

void get_tcfmark(char *buf, int level, int which)
{
	// The size is fixed here, so buf must hold at least 32 bytes.
	qv_snprintf(buf, 32, "0x%x", which == 1 ? level & QOS_MARK_MASK : QOS_MARK_MASK);
}

int get_mtu_val()
{
	auto mtu = number_value(nvram_safe_get("wan_mtu"), 576, 9000);
	return mtu ? int(*mtu) : 1500;
}

bool qos_has_imq()
{
	// Looked up on each call and not remembered, so the answer follows the module being loaded or
	// removed between calls.
	return f_exists("/sys/module/imq");
}

void qos_queue_devices()
{
	if (qos_has_imq())
		return;
	// Devices that exist are kept, so a repeated call adds nothing.
	for (const char *dev : { "imq0", "imq1" })
		if (!ifexists(dev))
			eval_va("ip", "link", "add", dev, "type", "ifb");
}

void qos_steer(const std::string &dev, int todev)
{
	// The first call for a device decides: a later one is ignored even when it names another queue
	// device. An unusable name returns before it is recorded.
	if (!real_device(dev) || !run().steered.insert(dev).second)
		return;
	eval_va_silence("tc", "qdisc", "del", "dev", dev, "ingress");
	tc({ "qdisc", "add", "dev", dev, "handle", "ffff:", "ingress" });
	// The match "u32 0 0" takes every packet. Ingress comes before the iptables chains, so the
	// mark has to be fetched from the connection, and that action must precede the redirect for
	// the filters on the queue device to see it.
	tc({ "filter", "add", "dev", dev, "parent", "ffff:", "protocol", "all", "prio", "1", "u32", "match", "u32", "0",
	     "0", "action", "connmark", "action", "mirred", "egress", "redirect", "dev", qv_sprintf("imq%d", todev) });
}

std::vector<std::string> qos_lan_ports(const std::string &lan)
{
	std::vector<std::string> ports;
	unique_dir dir(opendir(("/sys/class/net/" + lan + "/brif").c_str()));
	// dir is tested before readdir, as opendir returns null when lan is no bridge. A bridge
	// without ports yields an empty list, not the bridge itself.
	for (struct dirent *e; dir && (e = readdir(dir.get()));)
		if (e->d_name[0] != '.')
			ports.push_back(e->d_name);
	std::sort(ports.begin(), ports.end());
	if (!dir)
		ports.push_back(lan);
	return ports;
}

int init_qos(const char *type, int up, int down, const char *wandev, int mtu, const char *imq0, const char *aqd,
	     const char *imq1)
{
	// type and imq0 must not be null, nor wandev when imq1 is null. An imq1 of "xx" still takes
	// precedence over wandev and means no upload tree. The result says nothing about tc, whose
	// commands are only gathered here.
	run().tree.type = type;
	run().tree.aqd = aqd ? aqd : "";
	run().tree.mtu = mtu;
	run().tree.up_dev = imq1 ? imq1 : wandev;
	run().tree.down_dev = imq0;
	run().steered.clear();
	if (real_device(run().tree.up_dev))
		build_tree(run().tree.up_dev, up);
	build_tree(run().tree.down_dev, down);
	return 0;
}

void deinit_qos(const char *wandev, const char *imq0, const char *imq1)
{
	// The strings are built from the pointers directly, so none of the three may be null.
	std::vector<std::string> devs = { wandev, imq0, imq1 };
	for (const std::string &dev : devs)
		if (real_device(dev) && ifexists(dev.c_str()))
			eval_va_silence("tc", "qdisc", "del", "dev", dev, "root");
	// The ingress redirects of the ifb stand-ins.
	if (!qos_has_imq()) {
		// Redirects may sit on the LAN ports, the WAN device and the devices named in the first
		// word of each "svqos_devs" entry. They are removed before the ifb devices they point to.
		std::vector<std::string> ingress = qos_lan_ports(nvram_default_get("lan_ifname", "br0"));
		ingress.push_back(wandev);
		std::string list = nvram_safe_get("svqos_devs");
		for (const std::string &entry : word_list(list, 256, "|")) {
			auto words = word_list(entry, 32);
			if (!words.empty() && valid_ifname(words[0]))
				ingress.push_back(words[0]);
		}
		for (const std::string &dev : ingress)
			if (real_device(dev) && ifexists(dev.c_str()))
				eval_va_silence("tc", "qdisc", "del", "dev", dev, "ingress");
		for (const char *dev : { imq0, imq1 })
			if (ifexists(dev))
				eval_va("ip", "link", "del", dev);
	}
}

void init_ackprio(const char *wanface)
{
	// The flags byte is at 33 only because the first match demands a 20-byte IP header: 20 plus 13
	// into the TCP header. Mask 0xffc0 leaves lengths 0 to 63, so a 52-byte ACK passes and a
	// 64-byte packet does not.
	if (!real_device(wanface))
		return;
	// IPv4 without options, TCP, total length below 64, only ACK set.
	tc({ "filter", "add", "dev", wanface, "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip",
	     "protocol", "6", "0xff", "match", "u8", "0x05", "0x0f", "at", "0", "match", "u16", "0x0000", "0xffc0", "at",
	     "2", "match", "u8", "0x10", "0xff", "at", "33", "flowid", classid(100) });
}

int client_level(int base, int level)
{
	switch (level) {
	case 100:
		return 100;
	case 10:
	case 20:
	case 30:
	case 40:
		// With base 120, level 10 gives 121 and level 40 gives 124. A client thus takes base to
		// base + 4, and the bases of two clients must lie at least 5 apart.
		return base + level / 10;
	default:
		return base + 3;
	}
}

int add_client_classes(int base, int up, int down, int, int)
{
	// The pairs hold references to the device names in run(), which init_qos must have set.
	const std::pair<const std::string &, int> sides[] = { { run().tree.up_dev, up }, { run().tree.down_dev, down } };
	for (const auto &[dev, rate] : sides) {
		if (!real_device(dev))
			continue;
		add_class(dev, "1:1", base, rate, rate, -1, false);
		for (const auto &c : classes) {
			// Level 100 stays the shared class that init_qos built; adding it here would repeat
			// its id for each client.
			if (c.level == 100)
				continue;
			int level = client_level(base, c.level);
			// With base 120 and a limit of 2000 kbit/s the classes 121 to 124 get 600, 400, 140
			// and 60, and each may borrow up to 2000.
			add_class(dev, classid(base), level, rate * c.share / 100, rate, c.prio, true);
			mark_filter(dev, level);
		}
	}
	return 0;
}

void add_client_mac_srvfilter(const char *name, const char *type, const char *data, int level, int base,
			      const char *client)
{
	// The source MAC can be matched only on the incoming side. Replies get the mark through the
	// connection, saved at the end of FILTER_IN and restored in FILTER_OUT.
	client_service_rules(name, type, data, level, base, "FILTER_IN", { "-m", "mac", "--mac-source", client }, false);
	if (nvram_match("ipv6_enable", "1"))
		client_service_rules(name, type, data, level, base, "FILTER_IN",
				     { "-m", "mac", "--mac-source", client }, true);
}

void add_client_ip_srvfilter(const char *name, const char *type, const char *data, int level, int base,
			     const char *client)
{
	// Either end of a packet can be the client, so each match becomes four rules: two chains times
	// source and destination. Only the IPv4 table is filled.
	for (const char *chain : { "FILTER_OUT", "FILTER_IN" })
		for (const char *dir : { "-s", "-d" })
			client_service_rules(name, type, data, level, base, chain, { dir, client }, false);
}

void add_client_dev_srvfilter(const char *name, const char *type, const char *data, int level, int base,
			      const char *chain)
{
	// No head is needed, because the chain passed in already selects the traffic.
	client_service_rules(name, type, data, level, base, chain, {}, false);
	if (nvram_match("ipv6_enable", "1"))
		client_service_rules(name, type, data, level, base, chain, {}, true);
}

std::vector<std::vector<std::string>> qos_service_matches(const std::string &name, const std::string &proto,
							  const std::string &ports, bool ipv6)
{
	std::vector<std::vector<std::string>> out;
	// These are substring tests, so a text naming several kinds yields the rules of each. "tcp"
	// with "80" gives two matches, "both" gives four.
	bool udp = proto.find("udp") != std::string::npos, tcp = proto.find("tcp") != std::string::npos;
	bool both = proto.find("both") != std::string::npos;
	if (udp || tcp || both) {
		if (!valid_ports(ports)) {
			qv_loginfo("qos", "service %s: ports \"%s\" are not a port or a range, left out",
				   log_safe(name).c_str(), log_safe(ports).c_str());
			return {};
		}
		for (const char *p : { "udp", "tcp" })
			if ((p[0] == 'u' ? udp : tcp) || both)
				for (const char *dir : { "--dport", "--sport" })
					out.push_back({ "-p", p, "-m", p, dir, ports });
	}
	// proto_text gives these address lists the text "dpi", but their names are no nDPI protocols,
	// so they stop before the nDPI match.
	if (name == "windows-telemetry" || name == "ubnt-telemetry" || name == "ad-telemetry")
		return out;
	bool dpi = proto.find("dpi") != std::string::npos, risk = proto.find("risk") != std::string::npos;
	// The name becomes an iptables argument below. Port matches gathered so far are kept.
	if ((dpi || risk) && !valid_token(name)) {
		qv_loginfo("qos", "service \"%s\" is not a protocol name, left out", log_safe(name).c_str());
		return out;
	}
	if (dpi) {
		// Loaded in the IPv4 pass only, so callers ask for the IPv4 matches before the IPv6 ones.
		if (!ipv6)
			insmod("xt_ndpi");
		out.push_back({ "-m", "ndpi", "--proto", name });
	}
	if (risk) {
		std::string dep = get_dep_by_name(name.c_str());
		if (!ipv6)
			insmod("xt_ndpi");
		// An unknown risk has no protocol and adds no rule, which keeps the -1 of get_risk_by_name
		// out of the command. "risk-tls-expired" becomes "--proto tls --risk 9".
		if (!dep.empty())
			out.push_back({ "-m", "ndpi", "--proto", dep, "--risk",
					std::to_string(get_risk_by_name(name.c_str())) });
	}
	if (proto.find("p2p") != std::string::npos) {
		const char *option = ipp2p_option(name);
		if (!ipv6)
			insmod("ipt_ipp2p xt_ipp2p");
		// A name without an ipp2p option adds nothing.
		if (option)
			out.push_back({ "-p", "tcp", "-m", "ipp2p", qv_sprintf("--%s", option) });
	}
	return out;
}

std::vector<qos_svc> qos_services()
{
	std::vector<qos_svc> out;
	std::string list = nvram_safe_get("svqos_svcs");
	for (const std::string &entry : word_list(list, 4096, "|")) {
		auto w = word_list(entry, 32);
		// A short entry ends the whole list, while a bad level further down drops just its own
		// entry.
		if (w.size() < 4)
			break;
		auto level = number_value(w[3], 0, QOS_LEVEL_MAX);
		if (!level) {
			qv_loginfo("qos", "service %s: level \"%s\" is not a number, left out", log_safe(w[0]).c_str(),
				   log_safe(w[3]).c_str());
			continue;
		}
		out.push_back({ w[0], w[1], w[2], int(*level) });
	}
	return out;
}

const char *qos_proto_name(int proto)
{
	// The positions are the protocol indexes get_filters_list assigns; reordering them would
	// rename services. Index 3 is not assigned there.
	static const char *const names[] = { "tcp", "udp", "both", "l7", "dpi", "p2p", "risk" };
	return proto >= 0 && proto < 7 ? names[proto] : "";
}

std::vector<qos_filter_rec> get_filters_list()
{
	std::vector<qos_filter_rec> out;
	for (const qos_filter *f = get_raw_filters(); f->name; f++) {
		int proto;
		switch (qos_filter_kind(f->proto)) {
		case QOS_KIND_PORTS:
			// Both bits are tested first, as a single-bit test would take "dns" for tcp. "dns"
			// gives 2, "ssh" 0 and "dhcp" 1.
			proto = (f->proto & (QOS_TCP | QOS_UDP)) == (QOS_TCP | QOS_UDP) ? 2 : f->proto & QOS_TCP ? 0 : 1;
			break;
		case QOS_KIND_P2P:
			proto = 5;
			break;
		case QOS_KIND_DPI:
			proto = 4;
			break;
		case QOS_KIND_RISK:
			proto = 6;
			break;
		default:
			continue;	// icmp and address lists are not services a device can be given
		}
		out.push_back({ f->name, f->portfrom, f->portto, proto });
	}
	return out;
}
