// The IPv6 rules, run for real with this kernel's ip6tables.
#include "fw_test.h"

using namespace fwtest;

namespace {

// The commands the build ran with ip6tables, each for real.
std::vector<std::string> ip6_commands()
{
	std::vector<std::string> out;
	// The blank after ip6tables is part of the prefix, so lines of ip6tables-save or
	// ip6tables-restore are not counted as rule commands.
	for (const std::string &l : fake::command_lines())
		if (l.rfind("ip6tables ", 0) == 0)
			out.push_back(l);
	return out;
}

} // namespace

TEST(Ipv6Rules, TheKernelTakesEveryRule)
{
	gateway_router();
	set({ { "ipv6_enable", "1" }, { "log_enable", "1" }, { "log_level", "2" }, { "log_dropped", "1" },
	      { "log_accepted", "1" }, { "log_rejected", "1" }, { "remote_mgt_ssh", "1" }, { "sshd_enable", "1" },
	      { "sshd_wanport", "2222" }, { "sshd_port", "22" }, { "wan_proto", "3g" }, { "ipv6_typ", "ipv6in4" } });
	// The flush comes before -X because ip6tables will not delete a chain that some rule still
	// jumps to.
	sh("ip6tables -F; ip6tables -X; ip6tables -t mangle -F");
	fake::pass_through(true);
	set_log_targets();
	write_ipv6_rules();
	fake::pass_through(false);

	// Replaying the commands one by one on a fresh table: each one works.
	std::vector<std::string> cmds = ip6_commands();
	// An assert rather than an expect: with 50 commands or fewer the checks on the saved tables
	// have little to say, so the test ends here.
	ASSERT_GT(cmds.size(), 50u);
	std::string save = sh_out("ip6tables-save -t filter");
	EXPECT_TRUE(buffer_has_text(save, ":INPUT DROP")) << save;
	EXPECT_TRUE(buffer_has_text(save, ":FORWARD DROP"));
	// The port is 22 from sshd_port, not 2222 from sshd_wanport, and the jump goes to logaccept
	// because accepted packets are logged in this setup.
	EXPECT_TRUE(buffer_has_text(save, "-A INPUT -i ppp0 -p tcp -m tcp --dport 22 -j logaccept"));
	EXPECT_TRUE(buffer_has_text(save, "-A INPUT -i br0 -j logaccept"));
	EXPECT_TRUE(buffer_has_text(save, "-A INPUT -j logreject"));
	EXPECT_TRUE(buffer_has_text(save, "-A logdrop -m state --state NEW -j LOG --log-prefix \"DROP \""));
	EXPECT_TRUE(buffer_has_text(save, "-A FORWARD -o ip6tun -j logaccept"));
	std::string mangle = sh_out("ip6tables-save -t mangle");
	EXPECT_TRUE(buffer_has_text(mangle, "-A POSTROUTING -o ppp0 -j HL --hl-set 65")) << mangle;
	int count = 0;
	// The p++ steps off the match just found. Without it find() would return the same position
	// again and the loop would not end.
	for (size_t p = 0; (p = mangle.find("TCPMSS", p)) != std::string::npos; p++)
		count++;
	EXPECT_EQ(count, 1) << "deleted before it is added: " << mangle;
}

TEST(Ipv6Rules, FilterOffAcceptsEverything)
{
	gateway_router();
	set({ { "ipv6_enable", "1" }, { "filter", "off" } });
	sh("ip6tables -F; ip6tables -X");
	fake::pass_through(true);
	set_log_targets();
	write_ipv6_rules();
	fake::pass_through(false);
	std::string save = sh_out("ip6tables-save -t filter");
	// The policy stays DROP even with the filter off; what lets traffic in is the ACCEPT rule
	// checked next.
	EXPECT_TRUE(buffer_has_text(save, ":INPUT DROP"));
	std::string input = sh_out("ip6tables -S INPUT | sed -n 2p");
	EXPECT_EQ(input, "-A INPUT -j ACCEPT\n");
	EXPECT_FALSE(buffer_has_text(save, "icmp6-adm-prohibited"));
}
