// The filters that send marks to classes, the steering into the queue
// devices and the mangle chains that mark packets.
#include "qos/qos.h"
#include "qos/shaper.h"

#include <arpa/inet.h>

#include "platform/eval.h"
#include "platform/files.h"
#include "platform/ifaddr.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nfmark.h"
#include "platform/nvram.h"
#include "platform/runner.h"
#include "platform/text.h"
#include "wan/wan.h"

namespace {

bool ipv6_on()
{
	return nvram_match("ipv6_enable", "1");
}

void mangle(const char *tool, std::vector<std::string> args)
{
	args.insert(args.begin(), { tool, "-t", "mangle" });
	eval_argv(std::move(args), false, false);
}

// The rule in the IPv4 table, and in the IPv6 one when IPv6 is on.
void mangle46(const std::vector<std::string> &args)
{
	mangle("iptables", args);
	if (ipv6_on())
		mangle("ip6tables", args);
}

// A rule put in place of the same one: the delete finds nothing on the
// first start, which is not worth a line on the terminal.
void replace_rule(const char *tool, const char *chain, std::vector<std::string> rule, bool insert)
{
	std::vector<std::string> del = { tool, "-t", "mangle", "-D", chain };
	del.insert(del.end(), rule.begin(), rule.end());
	eval_argv(del, false, true);
	rule.insert(rule.begin(), { insert ? "-I" : "-A", chain });
	mangle(tool, rule);
}

// Traffic of the interfaces `match` selects goes to queue device
// imq<todev>: an IMQ rule in INPUT and FORWARD where the kernel has IMQ,
// else an ingress redirect of each of `devs` to the ifb stand-in.
void steer(const std::vector<std::string> &match, int todev, const std::vector<std::string> &devs)
{
	if (!qos_has_imq()) {
		for (const std::string &dev : devs)
			qos_steer(dev, todev);
		return;
	}
	std::vector<std::string> rule = match;
	rule.insert(rule.end(), { "-j", "IMQ", "--todev", std::to_string(todev) });
	for (const char *tool : { "iptables", "ip6tables" }) {
		if (tool[2] == '6' && !ipv6_on())
			break;
		for (const char *chain : { "INPUT", "FORWARD" }) {
			std::vector<std::string> r = rule;
			if (chain[0] == 'F' && match.size() == 3 && match[0] == "!" && match[1] == "-i")
				r.insert(r.begin() + 3, { "!", "-o", match[2] });
			replace_rule(tool, chain, r, false);
		}
	}
}

const struct {
	int level, prio4, prio6;
} class_filters[] = {
	{ 100, 15, 16 }, { 10, 13, 14 }, { 20, 11, 12 }, { 30, 9, 10 }, { 40, 3, 4 },
};

void class_filters_on(const std::string &dev)
{
	for (const char *proto : { "ip", "ipv6" }) {
		bool v6 = proto[2] == 'v';
		if (v6 && !ipv6_on())
			break;
		for (const auto &c : class_filters) {
			char value[32], mask[32];
			get_tcfmark(value, c.level, 1);
			get_tcfmark(mask, c.level, 2);
			qos_tc({ "filter", "add", "dev", dev, "protocol", proto, "parent", "1:", "prio",
				 std::to_string(v6 ? c.prio6 : c.prio4), "u32", "match", "mark", value, mask, "flowid",
				 qv_sprintf("1:%d", c.level) });
		}
	}
}

// Packets to the WAN address from any other interface (loopback through
// the router) carry the firewall's forward mark.
void loopback_mark(const std::string &wanface)
{
	std::string wanaddr = get_wan_ipaddr();
	if (wanface == "wwan0" || !wanactive(wanaddr) || !(nvram_matchi("block_loopback", 0) || nvram_match("filter", "off")))
		return;
	std::string mark = get_NFServiceMark("FORWARD", 1);
	// Replaced rather than added: a start of its own must not stack them.
	replace_rule("iptables", "PREROUTING", { "!", "-i", wanface, "-d", wanaddr, "-j", "MARK", "--set-mark", mark }, false);
	replace_rule("iptables", "PREROUTING", { "-j", "CONNMARK", "--save-mark" }, false);
	if (!ipv6_on())
		return;
	// The IPv6 counterpart: the WAN face's own global IPv6 address.
	std::string wanaddr6 = getifaddr(wanface.c_str(), AF_INET6);
	if (!wanaddr6.empty())
		replace_rule("ip6tables", "PREROUTING", { "!", "-i", wanface, "-d", wanaddr6, "-j", "MARK", "--set-mark", mark },
			     false);
	replace_rule("ip6tables", "PREROUTING", { "-j", "CONNMARK", "--save-mark" }, false);
}

void service_rules()
{
	for (const qos_svc &s : qos_services()) {
		char mark[32];
		qos_nfmark(mark, sizeof mark, s.level);
		for (bool v6 : { false, true }) {
			if (v6 && !ipv6_on())
				break;
			for (auto m : qos_service_matches(s.name, s.proto, s.ports, v6)) {
				m.insert(m.begin(), { "-A", "SVQOS_SVCS" });
				m.insert(m.end(), { "-j", "MARK", "--set-mark", mark });
				mangle(v6 ? "ip6tables" : "iptables", m);
			}
		}
	}
}

void packet_type_rules()
{
	std::string pkts = nvram_safe_get("svqos_pkts");
	for (const std::string &entry : word_list(pkts, 256, "|")) {
		auto w = word_list(entry, 5);
		if (w.empty())
			break;
		if (w[0] == "ICMP") {
			mangle("iptables", { "-A", "FILTER_OUT", "-p", "icmp", "-j", "CLASSIFY", "--set-class", "1:100" });
			if (ipv6_on())
				mangle("ip6tables",
				       { "-A", "FILTER_OUT", "-p", "icmpv6", "-j", "CLASSIFY", "--set-class", "1:100" });
			continue;
		}
		static const char *const flags[] = { "SYN", "ACK", "FIN", "RST", "URG", "PSH" };
		bool known = false;
		for (const char *f : flags)
			known |= w[0] == f;
		if (!known) {
			qv_loginfo("qos", "svqos_pkts: \"%s\" is not ICMP or a TCP flag, left out", w[0].c_str());
			continue;
		}
		mangle46({ "-A", "FILTER_OUT", "-p", "tcp", "-m", "tcp", "--tcp-flags", w[0], w[0], "-m", "length",
			   "--length", "0:64", "-j", "CLASSIFY", "--set-class", "1:100" });
	}
}

} // namespace

void write_qos_rules()
{
	std::string wshaper_dev = nvram_safe_get("wshaper_dev");
	std::string wanface = safe_get_wan_face();
	if (wanface == "br0")
		wanface.clear();
	bool lan_mode = wshaper_dev == "LAN";
	std::string lan = nvram_default_get("lan_ifname", "br0");
	char unmarked[32];
	qos_nfmark(unmarked, sizeof unmarked, 0);

	insmod("ipt_mark xt_mark ipt_CONNMARK xt_CONNMARK ipt_mac xt_mac");
	if (lan_mode) {
		for (const char *f : { "bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables",
				       "bridge/bridge-nf-call-iptables" })
			writeprocsysnet(f, "1");
		insmod("ebtables");
	}

	// Devices without a tree have no filters to delete either.
	std::vector<std::string> shaped;
	if (wshaper_dev == "WAN" && !wanface.empty())
		shaped.push_back(wanface);
	shaped.push_back("imq0");
	if (lan_mode)
		shaped.push_back("imq1");
	for (const std::string &dev : shaped)
		eval_va_silence("tc", "filter", "del", "dev", dev);
	for (const std::string &dev : shaped) {
		class_filters_on(dev);
		if (dev == wanface)
			init_ackprio(wanface.c_str());
	}

	for (const char *tool : { "iptables", "ip6tables" }) {
		if (tool[2] == '6' && !ipv6_on())
			break;
		// A chain still jumped to cannot go: the jumps first, then each
		// step for all three (SVQOS_SVCS is jumped to from the others).
		eval_va_silence(tool, "-t", "mangle", "-D", "PREROUTING", "-j", "FILTER_IN");
		eval_va_silence(tool, "-t", "mangle", "-D", "POSTROUTING", "-j", "FILTER_OUT");
		for (const char *op : { "-F", "-X" })
			for (const char *chain : { "SVQOS_SVCS", "FILTER_OUT", "FILTER_IN" })
				eval_va_silence(tool, "-t", "mangle", op, chain);
		for (const char *chain : { "SVQOS_SVCS", "FILTER_OUT", "FILTER_IN" })
			mangle(tool, { "-N", chain });
		mangle(tool, { "-A", "FILTER_OUT", "-j", "CONNMARK", "--restore-mark" });
		mangle(tool, { "-A", "FILTER_IN", "-j", "CONNMARK", "--restore-mark" });
		replace_rule(tool, "PREROUTING", { "-j", "FILTER_IN" }, true);
		replace_rule(tool, "POSTROUTING", { "-j", "FILTER_OUT" }, true);
	}

	if (wshaper_dev == "WAN" && !wanface.empty())
		steer({ "-i", wanface }, 0, { wanface });
	if (lan_mode && (count_client_bridges() > 0 || nvram_match("wan_proto", "disabled"))) {
		steer({}, 1, qos_lan_ports(lan));
	} else if (lan_mode && !wanface.empty()) {
		steer({ "-i", wanface }, 0, { wanface });
		steer({ "!", "-i", wanface }, 1, qos_lan_ports(lan));
	}
	write_client_marks();
	if (!wanface.empty())
		loopback_mark(wanface);

	if (nvram_match("wk_mode", "ospf"))
		mangle46({ "-A", "FILTER_OUT", "-p", "ospf", "-j", "MARK", "--set-mark", unmarked });
	service_rules();

	for (const char *tool : { "iptables", "ip6tables" }) {
		if (tool[2] == '6' && !ipv6_on())
			break;
		mangle(tool, { "-A", "FILTER_IN", "-m", "mark", "--mark", unmarked, "-j", "SVQOS_SVCS" });
		mangle(tool, { "-A", "FILTER_IN", "-j", "CONNMARK", "--save-mark" });
		mangle(tool, { "-A", "FILTER_IN", "-j", "RETURN" });
		mangle(tool, { "-A", "FILTER_OUT", "-m", "mark", "--mark", unmarked, "-j", "SVQOS_SVCS" });
	}
	packet_type_rules();
	for (const char *tool : { "iptables", "ip6tables" }) {
		if (tool[2] == '6' && !ipv6_on())
			break;
		mangle(tool, { "-A", "FILTER_OUT", "-j", "CONNMARK", "--save-mark" });
		mangle(tool, { "-A", "FILTER_OUT", "-j", "RETURN" });
		mangle(tool, { "-A", "SVQOS_SVCS", "-j", "RETURN" });
	}
}

// The shaper's mangle rules, read back from the kernel: the chains it made
// (FILTER_IN, FILTER_OUT, SVQOS_SVCS, the devices' FILTER_<dev>_IN/OUT),
// the jumps to them, the IMQ steering and the loopback mark.
void clear_qos_rules()
{
	std::string forward = get_NFServiceMark("FORWARD", 1);
	for (const char *tool : { "iptables", "ip6tables" }) {
		std::string rules;
		run_request req;
		req.argv = { std::string(tool) + "-save", "-t", "mangle" };
		req.capture = &rules;
		if (run_command(req) != 0)
			continue;
		std::vector<std::string> chains;
		for (const std::string &line : word_list(rules, 4096, "\n")) {
			auto w = word_list(line, 256);
			if (w.size() < 2)
				continue;
			if (w[0][0] == ':' && (w[0] == ":SVQOS_SVCS" || w[0].starts_with(":FILTER_")))
				chains.push_back(w[0].substr(1));
			if (w[0] != "-A" || w[1].starts_with("FILTER_") || w[1] == "SVQOS_SVCS")
				continue;
			bool ours = line.find(" -j FILTER_") != std::string::npos || line.find(" -j IMQ ") != std::string::npos ||
				    line.find(std::string(" --set-xmark ") + forward) != std::string::npos ||
				    line.starts_with("-A PREROUTING -j CONNMARK --save-mark");
			if (!ours)
				continue;
			w[0] = "-D";
			w.insert(w.begin(), { tool, "-t", "mangle" });
			eval_argv(w, false, false);
		}
		for (const char *op : { "-F", "-X" })
			for (const std::string &chain : chains)
				eval_va(tool, "-t", "mangle", op, chain);
	}
}
