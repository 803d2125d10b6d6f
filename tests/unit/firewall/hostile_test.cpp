// Settings entries that must not reach the rule buffer: malformed
// forwards, triggers, restrictions and values with line breaks or quotes.
#include "fw_test.h"

using namespace fwtest;

namespace {

// Every line of the buffer begins as a rule, a chain, a table or a COMMIT.
void expect_only_rule_lines(const std::string &buf)
{
	std::istringstream in(buf);
	for (std::string line; std::getline(in, line);)
		EXPECT_TRUE(line.empty() || line[0] == '*' || line[0] == ':' || line.rfind("-A ", 0) == 0 ||
			    line.rfind("-I ", 0) == 0 || line == "COMMIT")
			<< line;
}

} // namespace

struct hostile_case {
	const char *key, *value, *marker;	// marker: text that must not reach the buffer
};

class HostileEntry : public testing::TestWithParam<hostile_case> {};

TEST_P(HostileEntry, IsLeftOutAndTheRestStillLoads)
{
	gateway_router();
	// Every feature the entries feed is on.
	set({ { "filter_rule1", "$STAT:2" }, { "filter_port_grp1", "ssh<&nbsp;>bad one" }, { "remote_management", "1" },
	      { "dmz_enable", "1" }, { "upnp_enable", "1" } });
	set({ { GetParam().key, GetParam().value } });
	std::string buf = build();
	EXPECT_FALSE(buffer_has_text(buf, GetParam().marker)) << buf;
	expect_only_rule_lines(buf);
	load_result r = load_for_real(buf);
	EXPECT_EQ(r.status, 0) << r.errors;
	EXPECT_TRUE(has(rules(buf, "filter", "advgrp_1"), "-p tcp --dport 22 -j DROP")) << "the other rules stay";
}

INSTANTIATE_TEST_SUITE_P(
	Entries, HostileEntry,
	testing::Values(hostile_case{ "forward_spec", "x:on:tcp:80x:192.168.1.5:80", "80x" },
			hostile_case{ "forward_spec", "x:on:tcp:80:192.168.1.500:80", "192.168.1.500" },
			hostile_case{ "forward_spec", "x:on:icmp:80:192.168.1.5:80", "192.168.1.5" },
			hostile_case{ "forward_spec", "x:on:tcp:80:192.168.1.5:80:1.2.3.4/-j", "1.2.3.4" },
			hostile_case{ "forward_port", "x:on:tcp:1000:99999:192.168.1.5", "99999" },
			hostile_case{ "forward_ip", "x:on:198.51.100.9:192.168.1.5\"", "198.51.100.9" },
			hostile_case{ "port_trigger", "x:on:tcp:1:2:3:4x", "4x" },
			hostile_case{ "filter_port", "tcp:1:2;", "2;" },
			hostile_case{ "dmz_ipaddr", "5 -j ACCEPT", "5 -j ACCEPT" },
			hostile_case{ "filter_mac_grp1", "00:11:22:33:44:5Z", "44:5Z" },
			hostile_case{ "filter_ip_grp1", "1.2.3.4-1.2.3.x", "1.2.3.x" },
			hostile_case{ "filter_web_host1", "evil\"host<&nbsp;>", "evil" },
			hostile_case{ "filter_web_url1", "a\n-A FORWARD -j ACCEPT\n", "-A FORWARD -j ACCEPT" },
			hostile_case{ "forward_port0", "80>192.168.1.5:80x:tcp:on", "80x" },
			hostile_case{ "http_wanport", "80\n-A INPUT -j ACCEPT", "-A INPUT -j ACCEPT" },
			hostile_case{ "filter_rule1", "$STAT:2$IF:br0 -x", "-i -x" },
			hostile_case{ "no_firewall_if", "-j", "-i -j" },
			hostile_case{ "bridges", "br0 -x>On", "-x" },
			hostile_case{ "filter_services0", "$NAME:007:bad one$PROT:003:dpi$PORT:001:0<&nbsp;>", "bad one" }));

TEST(HostileEntry, RefusedLineIsLogged)
{
	gateway_router();
	set({ { "dmz_enable", "1" }, { "dmz_ipaddr", "7\"" } });
	build();
	EXPECT_TRUE(fake::logged("DMZ host \"7\"\" is not a host number, DMZ left off"));
}

TEST(HostileEntry, InterfaceNamesThatLookLikeOptionsRunNoCommand)
{
	gateway_router();
	set({ { "wan_ifname", "-x" }, { "forward_ip", "a:on:198.51.100.8:192.168.1.8" } });
	stop_firewall();
	start_firewall();
	for (const std::string &l : fake::command_lines())
		EXPECT_EQ(l.find("ifconfig -x"), std::string::npos) << l;
}
