// Settings entries that must not reach the rule buffer: malformed
// forwards, triggers, restrictions and values with line breaks or quotes.
#include "fw_test.h"

using namespace fwtest;

namespace {

// Every line of the buffer begins as a rule, a chain, a table or a COMMIT.
void expect_only_rule_lines(const std::string &buf)
{
	// This checks the shape of the lines and not their origin. A value that smuggles in a complete
	// "-A ..." line passes here, which is why the caller also searches the buffer for the marker.
	std::istringstream in(buf);
	for (std::string line; std::getline(in, line);)
		EXPECT_TRUE(line.empty() || line[0] == '*' || line[0] == ':' || line.rfind("-A ", 0) == 0 ||
			    line.rfind("-I ", 0) == 0 || line == "COMMIT")
			<< line;
}

} // namespace

// One setting to store on top of the working ones, and the text that would show that it got
// through.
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
	// The entry was stored after the base settings, so a case for filter_rule1 replaces the
	// working rule instead of standing beside it.
	std::string buf = build();
	EXPECT_FALSE(buffer_has_text(buf, GetParam().marker)) << buf;
	expect_only_rule_lines(buf);
	load_result r = load_for_real(buf);
	EXPECT_EQ(r.status, 0) << r.errors;
	// The ssh rule comes from filter_port_grp1 and must survive in every case: a bad entry costs
	// itself, not the group or the table around it.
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
	// The DMZ setting holds a host number and not an address. The stray quote makes 7" no number,
	// and the log repeats the value as it was stored.
	EXPECT_TRUE(fake::logged("DMZ host \"7\"\" is not a host number, DMZ left off"));
}

TEST(HostileEntry, InterfaceNamesThatLookLikeOptionsRunNoCommand)
{
	gateway_router();
	set({ { "wan_ifname", "-x" }, { "forward_ip", "a:on:198.51.100.8:192.168.1.8" } });
	// The forward_ip entry gives both directions an alias to handle on the WAN interface: stop
	// takes it down, start sets it up. With "-x" as the interface name, ifconfig would read the
	// alias name as an option.
	stop_firewall();
	start_firewall();
	for (const std::string &l : fake::command_lines())
		EXPECT_EQ(l.find("ifconfig -x"), std::string::npos) << l;
}

// The writers keep each value one word in its place, and each line within
// what iptables-restore reads.
struct word_case {
	// Labels the failure messages and, through the generator at the end of the list, names the
	// test.
	const char *what;
	std::string fmt_value;	// the value of "-A INPUT -i %s -j ACCEPT" or of the source below
	bool interface;		// the value follows "-i"
	// When false, the rule must be missing from the buffer and its refusal must be in the log.
	bool written;
};

class RuleWord : public testing::TestWithParam<word_case> {};

TEST_P(RuleWord, ValueIsOneWordOfItsKindOrTheRuleIsLeftOut)
{
	const word_case &c = GetParam();
	fw_reset();
	// Table and chain are written by hand, without the driver, so that the buffer is complete
	// enough for the real load at the end.
	fw_line("*filter\n:INPUT ACCEPT [0:0]");
	// The same value is judged by where it stands: after -i it must be an interface name, after -s
	// an address. The quoted text in the second format has blanks of its own, which must not count
	// against the rule.
	if (c.interface)
		fw_input("-i %s -j ACCEPT", c.fmt_value.c_str());
	else
		fw_input("-s %s -m comment --comment \"%s\" -j ACCEPT", c.fmt_value.c_str(), "a quoted text");
	fw_line("COMMIT");
	// The buffer file is read back right below, so the flush has to come after the COMMIT line.
	fw_flush();
	std::string buf = read_file(RULE_BUFFER);
	EXPECT_EQ(rules(buf, "filter", "INPUT").size(), c.written ? 1u : 0u) << c.what << "\n" << buf;
	// Holds in both directions: a rule left out must be logged, and a rule that is written must
	// not log a refusal.
	EXPECT_EQ(fake::logged("rule left out, "), !c.written) << c.what;
	load_result r = load_for_real(buf);
	EXPECT_EQ(r.status, 0) << c.what << ": " << r.errors;
}

// In iptables a trailing + matches every interface with that prefix, and + alone matches all of
// them, so such a value would widen the rule. The last two cases test separate limits: 10240
// blanks make the line too long, while 1100 digits without a blank make a single word too long in
// a much shorter line.
INSTANTIATE_TEST_SUITE_P(
	Values, RuleWord,
	testing::Values(word_case{ "interface", "eth1", true, true }, word_case{ "VLAN interface", "br0.5", true, true },
			word_case{ "address", "192.168.1.1", false, true },
			word_case{ "blank", "192.168.1.1 -m comment --comment INJECTED", false, false },
			word_case{ "tab", "192.168.1.1\t-j", false, false },
			word_case{ "control byte", "eth1\x01", true, false },
			word_case{ "every interface", "+", true, false }, word_case{ "wildcard", "eth+", true, false },
			word_case{ "star", "eth*", true, false }, word_case{ "option", "-j", true, false },
			word_case{ "nothing", "", false, false },
			word_case{ "past the line limit", std::string(10240, ' ') + "-A INPUT -j ACCEPT", false, false },
			word_case{ "word past its limit", std::string(1100, '1'), false, false }),
	[](const testing::TestParamInfo<word_case> &i) {
		// googletest allows letters, digits and underscores in these names, so "VLAN interface"
		// becomes VLAN_interface. The names must also stay distinct after the replacement.
		std::string n;
		// The cast keeps isalnum() defined for characters that are negative as plain char.
		for (char ch : std::string(i.param.what))
			n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
		return n;
	});

TEST(RuleWord, LineOfTooManyWordsIsLeftOut)
{
	fw_reset();
	// More words than iptables-restore parses in one line: it would refuse
	// the whole buffer.
	std::string many = "-s %s";
	// Four words a round make 280, plus the address, the target and "-A INPUT". At 23 characters a
	// round the line stays near 1600, far below the 10240 blanks of the case above, so it is the
	// word count that gets it refused.
	for (int i = 0; i < 70; i++)
		many += " -m comment --comment x";
	many += " -j ACCEPT";
	// An ordinary rule goes first, to show that refusing the long one leaves the rest of the
	// buffer alone.
	fw_input("-s %s -j ACCEPT", "10.0.0.1");
	fw_write("-A INPUT", many.c_str(), "10.0.0.2");
	fw_flush();
	std::string buf = read_file(RULE_BUFFER);
	// No table line was written, so rules() would find nothing; the plain text is searched
	// instead, and the buffer is not loaded.
	EXPECT_TRUE(buffer_has_text(buf, "-A INPUT -s 10.0.0.1 -j ACCEPT")) << buf;
	EXPECT_FALSE(buffer_has_text(buf, "10.0.0.2")) << buf;
	EXPECT_TRUE(fake::logged("too many words for iptables-restore"));
}

// A buffer iptables-restore refuses leaves the router closed, not open.
TEST(FailClosed, RefusedBufferLoadsTheClosedRuleSet)
{
	gateway_router();
	// Makes the driver's own iptables-restore return 2. The real load further down is still
	// expected to succeed.
	fake::script("iptables-restore", 2);
	start_firewall();
	EXPECT_TRUE(fake::logged("iptables-restore refused the rule set"));
	EXPECT_TRUE(buffer_has_text(read_file(RULE_BUFFER_REFUSED), "-A FORWARD -j DROP")) << "the refused set is kept";
	// After the refusal this file holds the closed set, while the rules that were refused have
	// been kept under the other name.
	std::string closed = read_file(RULE_BUFFER);
	load_result r = load_for_real(closed);
	ASSERT_EQ(r.status, 0) << r.errors << closed;
	std::string filter = sh_out("iptables-save -t filter");
	// Both policies drop, but loopback and the LAN bridge are still let in, so the router can be
	// reached from the LAN to correct its settings.
	for (const char *line : { ":INPUT DROP", ":FORWARD DROP", "-A INPUT -i lo -j ACCEPT", "-A INPUT -i br0 -j ACCEPT" })
		EXPECT_TRUE(buffer_has_text(filter, line)) << line << "\n" << filter;
	EXPECT_FALSE(buffer_has_text(filter, "eth1")) << "nothing from the WAN in";
	// grep -c prints 0 when nothing matches, so this asks for a nat table without a single rule.
	EXPECT_EQ(sh_out("iptables-save -t nat | grep -c '^-A'"), "0\n");
}
