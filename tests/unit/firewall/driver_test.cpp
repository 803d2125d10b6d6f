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

// Everything after the reload, whole and in order: the stops show with
// console_debug, the PPPoE server's start (without its settings) and the
// fast path, the portals and the hotspot gateway (without their settings)
// by their commands and log lines, the fast path's control files (absent
// here) by debug lines; the services not built yet by their placeholders'
// lines.
TEST(Driver, ServicesWithRulesOfTheirOwnRestartAfterTheReload)
{
	gateway_router();
	set({ { "wd_enable", "1" }, { "chilli_enable", "1" }, { "openvpncl_enable", "1" }, { "openvpn_enable", "1" },
	      { "pppoeserver_enabled", "1" }, { "sfe", "2" }, { "console_debug", "1" } });
	build();
	const std::vector<std::string> &events = fake::events();
	auto reload = std::find(events.begin(), events.end(), "iptables-restore /tmp/.ipt");
	ASSERT_NE(reload, events.end());
	const std::string missing = ": No such file or directory";
	EXPECT_EQ(std::vector<std::string>(reload + 1, events.end()),
		  (std::vector<std::string>{
			  "log: wifidog: daemon trying to stop",
			  "insmod ipt_mark",
			  "insmod ipt_mac",
			  "insmod xt_mark",
			  "insmod xt_mac",
			  "log: service: wifidog -c /tmp/wifidog/wifidog.conf",
			  "wifidog -c /tmp/wifidog/wifidog.conf",
			  "log: wifidog: no gateway interface or authentication server: no rule lets clients reach the server",
			  "log: chilli: daemon trying to stop",
			  "insmod tun",
			  "chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c /tmp/chilli/chilli.conf",
			  "log: chillispot: daemon successfully started",
			  "/tmp/openvpncl_fw.sh",
			  "/tmp/openvpnsrv_fw.sh",
			  "log: pppoe-server: daemon trying to stop",
			  "/bin/cp /jffs/etc/pppoeserver/pppoe_peer.db /tmp/",
			  "/usr/sbin/iptables -I FORWARD -i ppp+ -j ACCEPT",
			  "/usr/sbin/iptables -I FORWARD -o ppp+ -j ACCEPT",
			  "insmod zlib_inflate",
			  "insmod zlib_deflate",
			  "insmod slhc",
			  "insmod crc-ccitt",
			  "insmod ppp_generic",
			  "insmod bsd_comp",
			  "insmod ppp_deflate",
			  "insmod ppp_async",
			  "insmod ppp_synctty",
			  "insmod ppp_mppe",
			  "insmod pppox",
			  "insmod pppoe",
			  "log: pppoe-server: no interface, local address, session limit, client count or pool: not started",
			  "rmmod fast-classifier",
			  "rmmod shortcut-fe-ipv6",
			  "rmmod shortcut-fe",
			  "log: debug: cannot write 1\\x0a to /sys/kernel/debug/ecm/front_end_ipv4_stop" + missing,
			  "log: debug: cannot write 1\\x0a to /sys/kernel/debug/ecm/front_end_ipv6_stop" + missing,
			  "log: debug: cannot write 1\\x0a to /sys/kernel/debug/ecm/ecm_db/defunct_all" + missing,
			  "rmmod ecm",
			  "rmmod hyfi-bridging",
			  "rmmod qca-nss-sfe",
			  "log: debug: cannot write 1 to /proc/ctf" + missing,
			  "log: debug: cannot write 0\\x0a to /proc/sys/dev/nss/general/redirect" + missing,
			  "log: ctf: fast path (CTF) forwarding successfully started",
			  "log: nodogsplash: nodogsplash daemon trying to stop",
			  "wrtbwmon setup /tmp/bw.db",
			  // The shaper, off: the WAN face, the default qdisc, and the
			  // fast path again.
			  "log: debug: cannot write sfq to /proc/sys/net/core/default_qdisc" + missing,
			  "rmmod fast-classifier",
			  "rmmod shortcut-fe-ipv6",
			  "rmmod shortcut-fe",
			  "log: debug: cannot write 1\\x0a to /sys/kernel/debug/ecm/front_end_ipv4_stop" + missing,
			  "log: debug: cannot write 1\\x0a to /sys/kernel/debug/ecm/front_end_ipv6_stop" + missing,
			  "log: debug: cannot write 1\\x0a to /sys/kernel/debug/ecm/ecm_db/defunct_all" + missing,
			  "rmmod ecm",
			  "rmmod hyfi-bridging",
			  "rmmod qca-nss-sfe",
			  "log: debug: cannot write 1 to /proc/ctf" + missing,
			  "log: debug: cannot write 0\\x0a to /proc/sys/dev/nss/general/redirect" + missing,
			  "log: ctf: fast path (CTF) forwarding successfully started",
		  }));
}

// The connection tracking table is flushed by reading its two files, right
// after the modules are loaded; the start runs no shell and no other
// program for what it can do itself.
TEST(Driver, ConnectionTrackingFlushedByTheProgramItself)
{
	gateway_router();
	set({ { "console_debug", "1" } });
	build();
	const std::vector<std::string> &events = fake::events();
	auto modules = std::find(events.begin(), events.end(), "insmod ipt_ah");
	ASSERT_LT(modules + 3, events.end());
	EXPECT_EQ(modules[1], "log: debug: cannot read /proc/net/ip_conntrack_flush: No such file or directory");
	EXPECT_EQ(modules[2], "log: debug: cannot read /proc/sys/net/netfilter/nf_conntrack_flush: No such file or directory");
	EXPECT_EQ(modules[3], "log: debug: cannot write 0 to /proc/net/arp_spoofing_enable: No such file or directory");
	for (const recorded_command &c : fake::commands())
		EXPECT_TRUE(c.argv[0] != "/bin/sh" && c.argv[0] != "cat" && c.argv[0] != "echo") << c.argv[0];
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

