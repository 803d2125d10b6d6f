// The shaper: what start and stop run, in order, for a table of settings;
// the early stops; the client numbering; bad entries; and the mangle rules
// through the real iptables of this test's network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "platform/runner.h"
#include "qos/qos.h"
#include "qos/shaper.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/util.h"

namespace {

using lines = std::vector<std::string>;
using settings = std::vector<std::pair<std::string, std::string>>;

void set(const settings &s)
{
	for (const auto &[k, v] : s)
		ASSERT_EQ(nvram_set(k, v), 0) << k;
}

// The router (debug lines on, for the writes to kernel files the sandbox
// lacks): a static WAN on ixp0, the LAN bridge br0, shaping on in WAN
// mode with htb, 2000 kbit/s up and 8000 down.
void router()
{
	nvram_clear();
	set({ { "wan_proto", "static" }, { "wan_ifname", "ixp0" }, { "wan_ipaddr", "10.99.0.2" },
	      { "wan_netmask", "255.255.255.0" }, { "lan_ifname", "br0" }, { "lan_ipaddr", "192.168.1.1" },
	      { "ipv6_enable", "0" }, { "block_loopback", "1" }, { "filter", "on" }, { "sfe", "0" },
	      { "tcp_congestion_control", "bbr" }, { "wshaper_enable", "1" }, { "wshaper_dev", "WAN" },
	      { "wshaper_uplink", "2000" }, { "wshaper_downlink", "8000" }, { "qos_type", "0" },
	      { "console_debug", "1" } });
	unlink(QOS_TC_BATCH);
}

lines lines_of(const std::string &text)
{
	lines out;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t nl = text.find('\n', pos);
		out.push_back(text.substr(pos, nl - pos));
		pos = nl == std::string::npos ? text.size() : nl + 1;
	}
	return out;
}

lines fixture(const std::string &name)
{
	return lines_of(read_file(std::string(SOURCE_DIR) + "/tests/unit/qos/fixtures/" + name));
}

lines commands_of(const std::string &program)
{
	lines out;
	for (const std::string &l : fake::command_lines())
		if (l.rfind(program + " ", 0) == 0)
			out.push_back(l);
	return out;
}

// The tc commands of a start: those run alone and those of its batch.
lines tc_loaded()
{
	lines out;
	for (const std::string &l : commands_of("tc"))
		if (l != "tc -force -batch " QOS_TC_BATCH)
			out.push_back(l);
	for (const std::string &l : lines_of(read_file(QOS_TC_BATCH)))
		out.push_back("tc " + l);
	return out;
}

bool loaded(const std::string &line)
{
	lines tc = tc_loaded();
	return std::find(tc.begin(), tc.end(), line) != tc.end();
}

bool ran(const std::string &line)
{
	lines all = fake::command_lines();
	return std::find(all.begin(), all.end(), line) != all.end();
}

bool ran_prefix(const std::string &prefix)
{
	for (const std::string &l : fake::command_lines())
		if (l.rfind(prefix, 0) == 0)
			return true;
	return false;
}

// Some command or log line (debug lines included) holds text.
bool in_events(const std::string &text)
{
	for (const std::string &e : fake::events())
		if (e.find(text) != std::string::npos)
			return true;
	return false;
}

struct Shaper : testing::Test {
	void SetUp() override
	{
		router();
		fake::reset();
	}
};

// Whole command lists: the tree, the filters, the steering (ifb: this
// kernel has no IMQ), the chains, clients, services and packet types.
TEST_F(Shaper, starts_as_the_fixtures_say)
{
	const struct {
		const char *fixture;
		settings extra;
	} cases[] = {
		{ "wan_htb.cmds",
		  { { "svqos_aqd", "fq_codel" },
		    { "svqos_svcs", "http tcp 80 10 | dns both 53 20 | bittorrent p2p 0:0 40 | youtube dpi 0:0 30 |" },
		    { "svqos_pkts", "ICMP | ACK | SYN |" },
		    { "svqos_macs", "00:11:22:33:44:55 1000 2000 x 0 0 |" },
		    { "svqos_ips", "192.168.1.20 500 700 0 0 |" },
		    { "block_loopback", "0" } } },
		{ "lan_hfsc_ipv6.cmds",
		  { { "wshaper_dev", "LAN" },
		    { "qos_type", "1" },
		    { "ipv6_enable", "1" },
		    { "svqos_aqd", "pie" },
		    { "svqos_svcs", "ssh tcp 22 100 |" },
		    { "svqos_devs", "eth1 300 400 0 20 none | wlan0 300 400 0 20 ftp | eth2 100 100 0 0" },
		    { "eth1_bridged", "1" } } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fixture);
		router();
		set(c.extra);
		fake::reset();
		start_qos();
		lines got;
		for (const std::string &l : fake::command_lines())
			if (l.rfind("insmod ", 0) != 0 && l.rfind("rmmod ", 0) != 0)
				got.push_back(l);
		got.push_back("--- " QOS_TC_BATCH);
		for (const std::string &l : lines_of(read_file(QOS_TC_BATCH)))
			got.push_back(l);
		lines want = fixture(c.fixture);
		EXPECT_EQ(got, want);
		if (got != want)	// whole, for a diff against the fixture
			for (const std::string &l : got)
				printf("got: %s\n", l.c_str());
		EXPECT_EQ(nvram_safe_get("qos_done"), "1");
	}
}

TEST_F(Shaper, stops_where_shaping_cannot_run)
{
	const struct {
		const char *what;
		settings s;
		bool flag_written;	// the fast classifier's flag (a write, seen as its debug line)
	} cases[] = {
		{ "shaping off", { { "wshaper_enable", "0" } }, false },
		{ "WAN mode without a WAN", { { "wan_proto", "disabled" } }, false },
		{ "WAN mode with a client bridge", { { "lo_mode", "wet" } }, false },
		{ "no uplink", { { "wshaper_uplink", "" } }, true },
		{ "no downlink", { { "wshaper_downlink", "" } }, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		router();
		nvram_set("qos_done", "7");
		set(c.s);
		fake::reset();
		start_qos();
		EXPECT_FALSE(ran_prefix("insmod imq")) << "modules loaded";
		EXPECT_TRUE(tc_loaded().empty());
		EXPECT_EQ(nvram_safe_get("qos_done"), "7");
		EXPECT_EQ(in_events("skip_to_bridge_ingress"), c.flag_written);
	}
}

TEST_F(Shaper, refuses_a_bandwidth_tc_cannot_take)
{
	for (const char *bad : { "0", "-5", "fast", "2000kbit", "99999999999999999999", " 2000" }) {
		SCOPED_TRACE(bad);
		router();
		nvram_set("wshaper_uplink", bad);
		fake::reset();
		start_qos();
		EXPECT_TRUE(tc_loaded().empty());
		EXPECT_FALSE(ran_prefix("insmod imq"));
		EXPECT_TRUE(fake::logged("wshaper_uplink")) << "no log line";
		EXPECT_NE(nvram_safe_get("qos_done"), "1");
	}
}

TEST_F(Shaper, scheduler_and_device_follow_the_settings)
{
	const struct {
		settings s;
		const char *root;	// the first root qdisc added
	} cases[] = {
		{ { { "qos_type", "0" } }, "tc qdisc add dev ixp0 root handle 1: htb default 30" },
		{ { { "qos_type", "1" } }, "tc qdisc add dev ixp0 root handle 1: hfsc default 30" },
		{ { { "qos_type", "2" } }, "tc qdisc add dev ixp0 root handle 1: hfsc default 30" },
		// No routed WAN: no tree on a WAN device, imq0's still.
		{ { { "wan_ifname", "br0" } }, "tc qdisc add dev imq0 root handle 1: htb default 30" },
		{ { { "wshaper_dev", "LAN" } }, "tc qdisc add dev imq1 root handle 1: htb default 30" },
	};
	for (const auto &c : cases) {
		router();
		set(c.s);
		fake::reset();
		start_qos();
		lines tc = tc_loaded();
		auto first = std::find_if(tc.begin(), tc.end(), [](const std::string &l) { return l.find(" root handle 1: ") != std::string::npos; });
		ASSERT_NE(first, tc.end());
		EXPECT_EQ(*first, c.root);
	}
	// WAN face br0: no filter and no redirect on a WAN device.
	router();
	nvram_set("wan_ifname", "br0");
	fake::reset();
	start_qos();
	lines tc = tc_loaded();
	for (const std::string &l : tc)
		EXPECT_EQ(l.find("dev br0"), std::string::npos) << l;
	EXPECT_EQ(std::count_if(tc.begin(), tc.end(), [](const std::string &l) {
			  return l.rfind("tc filter add dev imq0 protocol ip parent 1: prio", 0) == 0 && l.find(" 17 ") == std::string::npos;
		  }),
		  5);
}

TEST_F(Shaper, numbers_clients_macs_then_ips_then_devices)
{
	set({ { "svqos_macs", "00:11:22:33:44:55 100 100 x 0 0 | 00:11:22:33:44:66 100 100 x 0 0 |" },
	      { "svqos_ips", "192.168.1.0/28 100 100 0 0 |" },
	      { "svqos_devs", "eth1 100 100 0 0 none |" } });
	start_qos();
	for (const char *l : {
		     "iptables -t mangle -A FILTER_IN -m mac --mac-source 00:11:22:33:44:55 -m mark --mark 0x0/0xffff -j MARK --set-mark 0xd5/0xffff",
		     "iptables -t mangle -A FILTER_IN -m mac --mac-source 00:11:22:33:44:66 -m mark --mark 0x0/0xffff -j MARK --set-mark 0xdf/0xffff",
		     "tc class add dev ixp0 parent 1:1 classid 1:230 htb rate 100kbit ceil 100kbit quantum 1500",
		     "iptables -t mangle -A FILTER_OUT -s 192.168.1.0/28 -m mark --mark 0x0/0xffff -j MARK --set-mark 0xe9/0xffff",
		     "tc class add dev imq0 parent 1:1 classid 1:240 htb rate 100kbit ceil 100kbit quantum 1500",
		     "iptables -t mangle -A FILTER_eth1_IN -m mark --mark 0x0/0xffff -j MARK --set-mark 0xf3/0xffff",
	     })
		EXPECT_TRUE(ran(l) || loaded(l)) << l;
	EXPECT_EQ(read_file("/tmp/aqos_macs"), "00:11:22:33:44:55\n00:11:22:33:44:66\n");
	EXPECT_EQ(read_file("/tmp/aqos_ips"), "192.168.1.0/28\n");
}

TEST_F(Shaper, skips_a_bad_client_entry_and_applies_the_others)
{
	set({ { "svqos_macs", "00:11:22:33:44:5 100 100 x 0 0 | 00:11:22:33:44:66 100 100 x 0 0 |" },
	      { "svqos_ips", "192.168.1.20;reboot 100 100 0 0 | 192.168.1.21 0 100 0 0 | 192.168.1.22 100 100 0 0 |" },
	      { "svqos_devs", "eth1;x 100 100 0 0 none | eth-name-too-long 100 100 0 0 none | eth2 100 100 0 0 none |" } });
	start_qos();
	for (const char *l : { "00:11:22:33:44:5", "192.168.1.20;reboot", "192.168.1.21", "eth1;x", "eth-name-too-long" }) {
		EXPECT_TRUE(fake::logged(std::string("\"") + l + "\"") || fake::logged(std::string(l) + " has a limit")) << l;
		for (const std::string &c : fake::command_lines())
			EXPECT_EQ((" " + c + " ").find(std::string(" ") + l + " "), std::string::npos) << c;
	}
	// The good ones get the first bases in order.
	EXPECT_TRUE(ran("iptables -t mangle -A FILTER_IN -m mac --mac-source 00:11:22:33:44:66 -m mark --mark 0x0/0xffff -j MARK --set-mark 0xd5/0xffff"));
	EXPECT_TRUE(ran("iptables -t mangle -A FILTER_OUT -s 192.168.1.22 -m mark --mark 0x0/0xffff -j MARK --set-mark 0xdf/0xffff"));
	EXPECT_TRUE(ran("iptables -t mangle -N FILTER_eth2_IN"));
	EXPECT_EQ(read_file("/tmp/aqos_ips"), "192.168.1.22\n");
}

TEST_F(Shaper, device_services_follow_the_service_field)
{
	set({ { "svqos_svcs", "ssh tcp 22 10 |" },
	      { "svqos_devs", "eth1 100 100 0 20 none | eth2 100 100 0 20 https | eth3 100 100 0 0" } });
	start_qos();
	// "none": the global services and the mark rule.
	EXPECT_TRUE(ran("iptables -t mangle -A FILTER_eth1_IN -p tcp -m tcp --dport 22 -m mark --mark 0x0/0xffff -j MARK --set-mark 0xd3/0xffff"));
	EXPECT_TRUE(ran("iptables -t mangle -A FILTER_eth1_OUT -m mark --mark 0x0/0xffff -j MARK --set-mark 0xd5/0xffff"));
	// A named service: only it, at the entry's level (20: the device's
	// second class), and no mark rule.
	EXPECT_TRUE(ran("iptables -t mangle -A FILTER_eth2_IN -p tcp -m tcp --dport 443:443 -m mark --mark 0x0/0xffff -j MARK --set-mark 0xde/0xffff"));
	EXPECT_FALSE(ran_prefix("iptables -t mangle -A FILTER_eth2_IN -p tcp -m tcp --dport 22 "));
	EXPECT_FALSE(ran_prefix("iptables -t mangle -A FILTER_eth2_IN -m mark"));
	// No service field: only the RETURN rules.
	lines eth3;
	for (const std::string &l : commands_of("iptables"))
		if (l.find("-A FILTER_eth3_") != std::string::npos)
			eth3.push_back(l);
	EXPECT_EQ(eth3, (lines{ "iptables -t mangle -A FILTER_eth3_IN -j RETURN", "iptables -t mangle -A FILTER_eth3_OUT -j RETURN" }));
}

TEST_F(Shaper, a_bridge_port_is_down_while_its_rules_are_written)
{
	set({ { "wshaper_dev", "LAN" }, { "svqos_devs", "eth1 100 100 0 0 none |" }, { "eth1_bridged", "1" } });
	start_qos();
	lines ifc = commands_of("ifconfig eth1");
	EXPECT_EQ(ifc, (lines{ "ifconfig eth1 down", "ifconfig eth1 down", "ifconfig eth1 up" }));
	EXPECT_TRUE(downed_interfaces().empty());
	// Listed once although taken down twice.
	fake::reset();
	downed_interfaces().clear();
	write_client_marks();
	EXPECT_EQ(downed_interfaces(), "eth1");
	downed_interfaces().clear();
}

TEST_F(Shaper, stop_removes_trees_queue_devices_and_rules)
{
	// What the kernel holds of the shaper and of others, as iptables-save
	// gives it.
	fake::script("iptables-save", 0,
		     "*mangle\n:PREROUTING ACCEPT [0:0]\n:FILTER_IN - [0:0]\n:FILTER_OUT - [0:0]\n:FILTER_eth1_IN - [0:0]\n"
		     ":SVQOS_SVCS - [0:0]\n-A PREROUTING -j FILTER_IN\n-A PREROUTING -i ixp0 -j MARK --set-xmark 0x100000/0xffffffff\n"
		     "-A PREROUTING ! -i ixp0 -d 10.99.0.2/32 -j MARK --set-xmark 0x1000000/0x7f000000\n"
		     "-A PREROUTING -j CONNMARK --save-mark --nfmask 0xffffffff --ctmask 0xffffffff\n"
		     "-A POSTROUTING -j FILTER_OUT\n-A FILTER_IN -i eth1 -j FILTER_eth1_IN\n-A FILTER_IN -j RETURN\nCOMMIT\n");
	set({ { "svqos_devs", "eth1 100 100 0 0 none |" } });
	stop_qos();
	lines ipt = commands_of("iptables");
	EXPECT_EQ(ipt, (lines{ "iptables -t mangle -D PREROUTING -j FILTER_IN",
			       "iptables -t mangle -D PREROUTING ! -i ixp0 -d 10.99.0.2/32 -j MARK --set-xmark 0x1000000/0x7f000000",
			       "iptables -t mangle -D PREROUTING -j CONNMARK --save-mark --nfmask 0xffffffff --ctmask 0xffffffff",
			       "iptables -t mangle -D POSTROUTING -j FILTER_OUT", "iptables -t mangle -F FILTER_IN",
			       "iptables -t mangle -F FILTER_OUT", "iptables -t mangle -F FILTER_eth1_IN",
			       "iptables -t mangle -F SVQOS_SVCS", "iptables -t mangle -X FILTER_IN",
			       "iptables -t mangle -X FILTER_OUT", "iptables -t mangle -X FILTER_eth1_IN",
			       "iptables -t mangle -X SVQOS_SVCS" }));
	EXPECT_EQ(nvram_safe_get("qos_done"), "0");
}

} // namespace

namespace {

// Every mangle command of a start, run by the real iptables and ip6tables
// of this test's namespace in the order the start ran them: each new
// chain, append and insert is accepted, and the chains then hold exactly
// what was appended to them.  The deep-inspection and peer-to-peer matches
// are left out: this kernel has neither.
TEST_F(Shaper, the_kernel_takes_every_mangle_rule)
{
	set({ { "ipv6_enable", "1" },
	      { "block_loopback", "0" },
	      { "svqos_svcs", "http tcp 80 10 | dns both 53 20 | bittorrent p2p 0:0 40 |" },
	      { "svqos_pkts", "ICMP | ACK | SYN |" },
	      { "svqos_macs", "00:11:22:33:44:55 1000 2000 x 0 0 |" },
	      { "svqos_ips", "192.168.1.20 500 700 0 0 | 10.0.0.0/8 100 100 0 0 |" },
	      { "svqos_devs", "eth1 300 400 0 20 none | eth2 300 400 0 20 ftp | eth3 100 100 0 0 |" },
	      { "eth1_bridged", "1" } });
	start_qos();
	std::map<std::string, int> appended;
	int run = 0;
	for (const recorded_command &c : fake::commands()) {
		const std::string &tool = c.argv[0];
		if (tool != "iptables" && tool != "ip6tables")
			continue;
		std::string line = fake::command_lines()[&c - fake::commands().data()];
		if (line.find(" -m ndpi ") != std::string::npos || line.find(" -m ipp2p ") != std::string::npos)
			continue;
		run_request req;
		req.argv = c.argv;
		req.output = "/tmp/ipt.err";
		int status = spawn_command(req);
		const std::string &op = c.argv[3];
		if (op == "-N" || op == "-A" || op == "-I") {
			EXPECT_EQ(status, 0) << line << ": " << read_file("/tmp/ipt.err");
		}
		if (op == "-A" || op == "-I")
			appended[tool + " " + c.argv[4]]++;
		if (op == "-D" && status == 0)
			appended[tool + " " + c.argv[4]]--;
		run++;
	}
	EXPECT_GT(run, 100);
	for (const auto &[chain, n] : appended) {
		std::string tool = chain.substr(0, chain.find(' ')), name = chain.substr(chain.find(' ') + 1);
		int held = std::stoi(sh_line(tool + " -t mangle -S " + name + " | grep -c '^-A '"));
		EXPECT_EQ(held, n) << chain;
	}
	sh_line("iptables -t mangle -S FILTER_OUT >/tmp/out");
	EXPECT_NE(read_file("/tmp/out").find("-A FILTER_OUT -p icmp -j CLASSIFY --set-class 0001:0100"), std::string::npos);
}

} // namespace

namespace {

// In LAN mode without IMQ the LAN's arrivals are redirected on the ports
// of the LAN bridge (a real bridge of this test's namespace), never on the
// bridge itself; the WAN's on the WAN face.
TEST_F(Shaper, lan_arrivals_are_redirected_on_the_bridge_ports)
{
	ASSERT_EQ(sh("ip link add br0 type bridge && for p in p1 p2; do ip link add $p type veth peer name $p-peer &&"
		     " ip link set $p master br0; done"),
		  0);
	nvram_set("wshaper_dev", "LAN");
	start_qos();
	lines redirects;
	for (const std::string &l : tc_loaded())
		if (l.find(" mirred ") != std::string::npos)
			redirects.push_back(l.substr(0, l.find(" parent ")) + " -> " + l.substr(l.rfind(' ') + 1));
	EXPECT_EQ(redirects, (lines{ "tc filter add dev ixp0 -> imq0", "tc filter add dev p1 -> imq1",
				     "tc filter add dev p2 -> imq1" }));
	sh("ip link del br0; ip link del p1; ip link del p2");
}

} // namespace

namespace {

// A service, packet type or queue discipline the rules cannot take is left
// out with a log line (or replaced by sfq), and never reaches a command as
// more than one word; the good entries around it still apply.
TEST_F(Shaper, bad_services_are_left_out)
{
	const struct {
		const char *key, *value, *logged;
	} bad[] = {
		{ "svqos_svcs", "web tcp 80;reboot 10 | ok tcp 8080 20 |", "80;reboot" },
		{ "svqos_svcs", "web tcp 0 10 | ok tcp 8080 20 |", "\"0\"" },
		{ "svqos_svcs", "web both 90:80 10 | ok tcp 8080 20 |", "90:80" },
		{ "svqos_svcs", "web tcp 80 high | ok tcp 8080 20 |", "high" },
		{ "svqos_svcs", "$(reboot) dpi 0:0 10 | ok tcp 8080 20 |", "$(reboot)" },
		{ "svqos_pkts", "ICMP | ZAP | SYN |", "ZAP" },
	};
	for (const auto &b : bad) {
		SCOPED_TRACE(b.value);
		router();
		set({ { "svqos_svcs", "ok tcp 8080 20 |" }, { b.key, b.value } });
		fake::reset();
		start_qos();
		EXPECT_TRUE(fake::logged(b.logged));
		for (const std::string &l : fake::command_lines())
			EXPECT_EQ(l.find(b.logged), std::string::npos) << l;
		EXPECT_TRUE(ran("iptables -t mangle -A SVQOS_SVCS -p tcp -m tcp --dport 8080 -j MARK --set-mark 0x14/0xffff"));
	}
	router();
	nvram_set("svqos_aqd", "red limit 1");
	fake::reset();
	start_qos();
	EXPECT_TRUE(loaded("tc qdisc add dev ixp0 parent 1:30 handle 30: sfq perturb 10"));
}

} // namespace

namespace {

// A word tc's batch reader would split or cut ('#' starts a comment there)
// keeps its command out of the batch: it runs alone, as one argument.
TEST_F(Shaper, a_word_the_batch_would_split_runs_alone)
{
	nvram_set("wan_ifname", "ix#p0");
	start_qos();
	EXPECT_TRUE(ran("tc qdisc add dev ix#p0 root handle 1: htb default 30"));
	EXPECT_EQ(read_file(QOS_TC_BATCH).find("ix#p0"), std::string::npos);
	EXPECT_TRUE(loaded("tc qdisc add dev imq0 root handle 1: htb default 30"));
}

} // namespace
