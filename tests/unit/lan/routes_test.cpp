// Default routes, static routes and policy rules: the commands built from
// the lists, and the result in the kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include "helpers.h"
#include "lan/lan.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

class Routes : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		sh("rm -f /tmp/pbr_old /tmp/tvrouting /tmp/udhcpstaticroutes");
		set_all({ { "lan_gateway", "0.0.0.0" }, { "wan_proto", "dhcp" }, { "wan_gateway", "0.0.0.0" } });
	}
	// This also matches "ip rule" commands, so tests that set pbr_rule and look at rules alone
	// filter for "ip rule" instead.
	static lines route_commands() { return commands_of({ "ip", "route" }); }
};

// An empty command list means that the entry must produce nothing at all.
struct route_case {
	const char *entry;
	lines commands;
};

TEST_F(Routes, StaticRouteEntriesBecomeCommands)
{
	const route_case cases[] = {
		{ "10.0.0.0:255.255.255.0:192.168.1.2:0:any", { "ip route add to 10.0.0.0/24 via 192.168.1.2" } },
		{ "10.1.0.0:255.255.0.0:0.0.0.0:5:eth1", { "ip route add to 10.1.0.0/16 dev eth1 metric 5" } },
		{ "172.16.0.0>255.240.0.0<10.0.0.1,0:br0", { "ip route add to 172.16.0.0/12 via 10.0.0.1 dev br0" } },
		{ "10.2.0.0:255.255.255.255:10.0.0.1:0:any:name:1f:10.0.0.9:link:100:1400:1360",
		  { "ip route add to 10.2.0.0/32 via 10.0.0.1 src 10.0.0.9 scope link table 100 mtu 1400 advmss 1360" } },
		// Bits without their fields, fields without their bits.
		{ "10.3.0.0:255.255.255.0:10.0.0.1:0:any:n:1f", { "ip route add to 10.3.0.0/24 via 10.0.0.1" } },
		{ "10.4.0.0:255.255.255.0:10.0.0.1:0:any:n:8:10.0.0.9:link:100:1400",
		  { "ip route add to 10.4.0.0/24 via 10.0.0.1 mtu 1400" } },
		{ "10.5.0.0:255.255.255.0:10.0.0.1:0:any:", { "ip route add to 10.5.0.0/24 via 10.0.0.1" } },
		{ "0.0.0.0:0.0.0.0:10.0.0.1:0:any",
		  { "route del default", "route add default gw 10.0.0.1", "ip route add to 0.0.0.0/0 via 10.0.0.1" } },
		// A table route to 0.0.0.0 leaves the main default route alone.
		{ "0.0.0.0:0.0.0.0:10.0.0.1:0:any:n:4:::7", { "ip route add to 0.0.0.0/0 via 10.0.0.1 table 7" } },
		{ "0.0.0.0:0.0.0.0:0.0.0.0:0:eth1", {} },
		{ "10.6.0.0:255.255.255.0:10.0.0.1:0", {} },	// no interface field
		// Malformed fields: the entry is skipped.
		{ "10.0.0.0;reboot:255.255.255.0:10.0.0.1:0:any", {} },
		{ "10.7.0.0:255.0.255.0:10.0.0.1:0:any", {} },
		{ "10.7.0.0:255.255.255.0:10.0.0.1:x:any", {} },
		{ "10.7.0.0:255.255.255.0:10.0.0.1:0:any:n:zz", {} },
		{ "10.7.0.0:255.255.255.0:10.0.0.1:0:a/b", {} },
		{ "10.7.0.0:255.255.255.0:10.0.0.1:0:any:n:8::::1400x", {} },
	};
	for (const route_case &c : cases) {
		SCOPED_TRACE(c.entry);
		// Commands pile up in the recorder, so it is emptied to let each case see just its own.
		fake::reset();
		nvram_set("static_route", c.entry);
		start_set_routes();
		EXPECT_EQ(route_commands(), c.commands);
	}
}

TEST_F(Routes, MalformedEntryIsLoggedAndTheOthersApplied)
{
	// The malformed entry stands between two good ones, which shows that the loop carries on after
	// skipping it.
	nvram_set("static_route", "10.1.0.0:255.255.0.0:10.0.0.1:0:any 10.0.0.0;reboot:255.0.0.0:10.0.0.1:0:any "
				  "10.2.0.0:255.255.0.0:10.0.0.1:0:any");
	start_set_routes();
	EXPECT_EQ(route_commands(),
		  (lines{ "ip route add to 10.1.0.0/16 via 10.0.0.1", "ip route add to 10.2.0.0/16 via 10.0.0.1" }));
	EXPECT_TRUE(fake::logged("10.0.0.0;reboot"));
	// Every command is an argument vector: nothing went through a shell.
	for (const recorded_command &c : fake::commands())
		EXPECT_NE(c.argv[0], "/bin/sh");
}

struct default_case {
	settings given;
	lines commands;
};

TEST_F(Routes, DefaultRoutesOfLanAndWan)
{
	const default_case cases[] = {
		{ { { "lan_gateway", "0.0.0.0" }, { "wan_proto", "disabled" }, { "wan_gateway", "10.0.0.1" } }, {} },
		{ { { "lan_gateway", "192.168.1.254" } },
		  { "route del default", "route add default gw 192.168.1.254" } },
		{ { { "wan_gateway", "10.99.0.1" } }, { "route del default", "route add default gw 10.99.0.1" } },
		{ { { "wan_proto", "pptp" }, { "pptp_get_ip", "10.1.1.1" }, { "wan_gateway", "10.99.0.1" } },
		  { "route del default", "route add default gw 10.1.1.1" } },
		{ { { "wan_proto", "l2tp" }, { "l2tp_get_ip", "10.2.2.2" } },
		  { "route del default", "route add default gw 10.2.2.2" } },
		{ { { "wan_gateway", "" } }, {} },
		{ { { "wan_gateway", "10.0.0.1;reboot" } }, {} },
	};
	for (const default_case &c : cases) {
		fake::reset();
		// The framework runs SetUp once per test, not per case. Without this call the lan_gateway
		// of the second case would still be set in the third.
		SetUp();
		set_all(c.given);
		start_set_routes();
		// The value of the case's first setting tells which case failed.
		EXPECT_EQ(route_commands(), c.commands) << c.given.front().second;
	}
}

struct rule_case {
	const char *rule;
	lines commands;
};

TEST_F(Routes, PolicyRulesBecomeCommands)
{
	// The first field is a hex mask that selects among the fields after it: 82 is 80 + 2, the
	// table and the source, and 8 is the priority. In the first case 100 is the seventh field
	// after the mask, hence the run of empty ones. Each accepted rule is deleted before it is
	// added, so applying it twice leaves one copy. A mask that selects nothing, or a malformed
	// selected field, drops the whole rule.
	const rule_case cases[] = {
		{ "82:192.168.1.0/24::::::100",
		  { "ip rule del from 192.168.1.0/24 table 100", "ip rule add from 192.168.1.0/24 table 100" } },
		// Every selector, in the order ip takes them (oif after iif).
		{ "ffff:10.0.0.0/8:10.1.0.0/16:100:0x10:0x1/0xff:3:main:8:eth0:10.9.9.9:unicast:tcp:1000-2000:80:eth1",
		  { "ip rule del not from 10.0.0.0/8 to 10.1.0.0/16 priority 100 tos 0x10 fwmark 0x1/0xff realms 3 "
		    "table main suppress_prefixlength 8 iif eth0 oif eth1 nat 10.9.9.9 type unicast ipproto tcp "
		    "sport 1000-2000 dport 80",
		    "ip rule add not from 10.0.0.0/8 to 10.1.0.0/16 priority 100 tos 0x10 fwmark 0x1/0xff realms 3 "
		    "table main suppress_prefixlength 8 iif eth0 oif eth1 nat 10.9.9.9 type unicast ipproto tcp "
		    "sport 1000-2000 dport 80" } },
		// A bit whose field is absent adds nothing.
		{ "a:10.0.0.0/8", { "ip rule del from 10.0.0.0/8", "ip rule add from 10.0.0.0/8" } },
		{ "0:10.0.0.0/8::::::100", {} },
		{ "80", {} },
		{ "82:10.0.0.0/33::::::100", {} },
		{ "82:10.0.0.0;reboot::::::100", {} },
		{ "a:10.0.0.0/8:1.2.3.4:high", {} },
		{ "xyz:10.0.0.0/8", {} },
	};
	for (const rule_case &c : cases) {
		SCOPED_TRACE(c.rule);
		fake::reset();
		nvram_set("pbr_rule", c.rule);
		start_set_routes();
		EXPECT_EQ(commands_of({ "ip rule" }), c.commands);
	}
}

TEST_F(Routes, OldRulesAreRemovedOnceThenTheFileGoes)
{
	// The file holds one old rule per line, in the same form as pbr_rule. These deletions must
	// come before the commands for the current rules.
	write_file("/tmp/pbr_old", "82:10.0.0.0/8::::::100\n82:10.1.0.0/16::::::101\n");
	nvram_set("pbr_rule", "82:10.2.0.0/16::::::102");
	start_set_routes();
	EXPECT_EQ(commands_of({ "ip rule" }),
		  (lines{ "ip rule del from 10.0.0.0/8 table 100", "ip rule del from 10.1.0.0/16 table 101",
			  "ip rule del from 10.2.0.0/16 table 102", "ip rule add from 10.2.0.0/16 table 102" }));
	EXPECT_NE(access("/tmp/pbr_old", F_OK), 0);
	apply_pbr_rules("flush", "82:10.0.0.0/8::::::100");
	// The recorder wasn't reset, so a count still at 4 shows that the action "flush" issued no
	// rule command.
	EXPECT_EQ(commands_of({ "ip rule" }).size(), 4u);
}

TEST_F(Routes, RouteScriptsOfTheDhcpClientsRun)
{
	// SetUp removed both scripts, so this first run must not start a shell for either.
	start_set_routes();
	EXPECT_TRUE(commands_of({ "sh" }).empty());
	write_file("/tmp/tvrouting", "true\n");
	write_file("/tmp/udhcpstaticroutes", "true\n");
	start_set_routes();
	EXPECT_EQ(commands_of({ "sh" }), (lines{ "sh /tmp/tvrouting", "sh /tmp/udhcpstaticroutes" }));
}

// The routes and rules reach the kernel; a second run with the old rules in
// /tmp/pbr_old takes them out again.
TEST_F(Routes, RoutesAndRulesInTheKernel)
{
	ASSERT_EQ(sh("ip link add rt0 type veth peer name rt0p && ip link set rt0 up && ip link set rt0p up && "
		     "ip addr add 10.50.0.1/24 dev rt0"),
		  0);
	// The checks below read the kernel's own tables, so from here on the commands have to be run
	// and not just recorded.
	fake::pass_through(true);
	// Flags 1d leave out bit 2, so the empty scope field is not used. The second route goes to
	// table 200, which is why it is looked up there and not in main.
	set_all({ { "static_route", "10.60.0.0:255.255.0.0:10.50.0.2:7:rt0 "
				    "10.61.0.0:255.255.255.0:10.50.0.2:0:rt0:x:1d:10.50.0.1::200:1400:1300" },
		  { "pbr_rule", "8a:10.50.0.0/24::32000::::200" } });
	start_set_routes();
	std::string main = sh_line("ip -j route show table main | jq -c '.[] | select(.dst==\"10.60.0.0/16\") | "
				  "[.gateway,.dev,.metric]'");
	EXPECT_EQ(main, "[\"10.50.0.2\",\"rt0\",7]");
	std::string t200 = sh_line("ip -j -d route show table 200 | jq -c '.[] | [.dst,.gateway,.prefsrc,.metrics]'");
	EXPECT_EQ(t200, "[\"10.61.0.0/24\",\"10.50.0.2\",\"10.50.0.1\",[{\"mtu\":1400,\"advmss\":1300}]]");
	std::string rule = sh_line("ip -j rule | jq -c '.[] | select(.priority==32000) | [.src,.srclen,.table]'");
	EXPECT_EQ(rule, "[\"10.50.0.0\",24,\"200\"]");

	// Running again replaces the rule rather than adding a copy.
	start_set_routes();
	EXPECT_EQ(sh_line("ip -j rule | jq '[.[] | select(.priority==32000)] | length'"), "1");

	// With the setting empty, the old file is the only thing that can cause the rule's removal.
	nvram_set("pbr_rule", "");
	write_file("/tmp/pbr_old", "8a:10.50.0.0/24::32000::::200");
	start_set_routes();
	EXPECT_EQ(sh_line("ip -j rule | jq '[.[] | select(.priority==32000)] | length'"), "0");
	EXPECT_NE(access("/tmp/pbr_old", F_OK), 0);
	// The routes vanish with the interface, but a policy rule would outlive it, so it had to be
	// taken out before this point.
	sh("ip link del rt0");
}

}
