// The driver's own steps around the rule set: the user's firewall script,
// the services restarted after a reload, iptqueue and the ndpi probe.
#include "fw_test.h"

#include "qos/qos_services.h"

using namespace fwtest;

TEST(Driver, UserScriptRunsWithTheFirmwarePath)
{
	gateway_router();
	set({ { "rc_firewall", "iptables -A INPUT -j ACCEPT\r\n" } });
	build();
	EXPECT_EQ(read_file("/tmp/.rc_firewall"), "#!/bin/sh\niptables -A INPUT -j ACCEPT\n");
	const recorded_command *run = nullptr;
	for (const recorded_command &c : fake::commands())
		if (c.argv.size() == 3 && c.argv[2] == "/tmp/.rc_firewall")
			run = &c;
	ASSERT_NE(run, nullptr) << "the script is run";
	EXPECT_TRUE(has(run->env, "PATH=/sbin:/bin:/usr/sbin:/usr/bin"));
}

TEST(Driver, ServicesWithRulesOfTheirOwnRestartAfterTheReload)
{
	gateway_router();
	set({ { "openvpncl_enable", "1" }, { "openvpn_enable", "1" } });
	build();
	std::vector<std::string> cmds = fake::command_lines();
	auto at = [&](const std::string &c) { return std::find(cmds.begin(), cmds.end(), c) - cmds.begin(); };
	long restore = at("iptables-restore /tmp/.ipt");
	ASSERT_LT(restore, static_cast<long>(cmds.size()));
	EXPECT_LT(restore, at("/tmp/openvpncl_fw.sh"));
	EXPECT_LT(at("/tmp/openvpncl_fw.sh"), at("/tmp/openvpnsrv_fw.sh"));
	// The fast path is set up again, then the bandwidth monitor.
	EXPECT_LT(at("/tmp/openvpnsrv_fw.sh"), at("rmmod fast-classifier"));
	EXPECT_EQ(cmds.back(), "wrtbwmon setup /tmp/bw.db");
}

TEST(Driver, IptqueueRunsOnlyWhenEnabled)
{
	nvram_clear();
	nvram_set("iptqueue_enable", "0");
	start_iptqueue();
	EXPECT_TRUE(fake::commands().empty());
	nvram_set("iptqueue_enable", "1");
	start_iptqueue();
	EXPECT_EQ(fake::command_lines(), (std::vector<std::string>{ "iptqueue" }));
}

TEST(Driver, NdpiProbeNamesTheProtocolsTheKernelRefuses)
{
	fake::script("iptables", 1);
	testing::internal::CaptureStderr();
	start_test_ndpi();
	std::string err = testing::internal::GetCapturedStderr();
	std::string want;
	size_t dpi = 0;
	for (const qos_filter *f = get_raw_filters(); f->name; f++)
		if (qos_filter_kind(f->proto) == QOS_KIND_DPI) {
			want += std::string("error in ") + f->name + "\n";
			dpi++;
		}
	EXPECT_GT(dpi, 10u);
	EXPECT_EQ(err, want);
	std::vector<std::string> cmds = fake::command_lines();
	ASSERT_EQ(cmds.size(), 2 + 2 * dpi);
	EXPECT_EQ(cmds.front(), "iptables -N testchain");
	EXPECT_EQ(cmds[1], "iptables -A testchain -m ndpi --proto facebook -j DROP");
	EXPECT_EQ(cmds[2], "iptables -D testchain -m ndpi --proto facebook -j DROP");
	EXPECT_EQ(cmds.back(), "iptables -X testchain");
}
