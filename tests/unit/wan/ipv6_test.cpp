// IPv6: the kernel switch, the 6in4 tunnel's commands, the DHCPv6 client's
// DUID, file and event script, and the files of dhcp6s and radvd, whole and
// through the daemons themselves; hostile values from settings and from the
// ISP's DHCPv6 server.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/peers.h"
#include "wan/wan.h"

namespace {

// The tests fill the settings, call a start, stop or event routine directly, and compare what it
// leaves behind: kernel values read through proc_value, recorded commands, log lines and generated
// files. Most generated files are also passed to the daemon's own parser through the accepts
// helpers, so a file must have both the expected text and a valid syntax. Settings, environment,
// files and records outlive a call, which is why SetUp clears them. Table-driven tests run all
// rows in one fixture, so they reset between rows whatever an earlier row could leave.
std::string proc_value(const std::string &path)
{
	return sh_line("cat " + path);
}

// 40 name servers, as a hostile ISP might hand out.
std::string forty_servers()
{
	std::string list;
	// The number is printed in hexadecimal, so the list runs from 2001:db8::1 to 2001:db8::28,
	// which is 40.
	for (int i = 1; i <= 40; i++)
		list += (list.empty() ? "" : " ") + qv_sprintf("2001:db8::%x", i);
	return list;
}

class Ipv6 : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		forget_records();
		// The event script takes its input from these variables; one left by an earlier test would
		// count as part of the next reply.
		for (const char *v : { "new_domain_name_servers", "new_domain_name", "new_sip_name", "new_sip_servers" })
			unsetenv(v);
		// Several tests assert that a file is absent, which means something only if no earlier
		// test left one.
		sh("rm -f /tmp/dhcp6c.conf /tmp/dhcp6s.conf /tmp/radvd.conf /var/dhcp6c_duid /var/dhcp6s_duid");
		make_wan_port("10.99.0.2/24");
		// br0 is a veth end here, not a bridge. It has a carrier only while its peer is up too, so
		// both ends are raised.
		sh("ip link add br0 type veth peer name br0p && ip link set br0p up && ip link set br0 up");
		set_all({ { "wan_proto", "dhcp" }, { "wan_ifname", "ixp0" }, { "wan_ipaddr", "10.99.0.2" },
			  { "lan_ifname", "br0" }, { "lan_hwaddr", "02:4c:41:42:00:01" }, { "ipv6_enable", "1" } });
	}
	void TearDown() override
	{
		remove_wan_port();
		// The closing true keeps the status zero when no radvd is left to end.
		sh("ip link del br0 2>/dev/null; pkill -x radvd 2>/dev/null; true");
	}
};

TEST_F(Ipv6, StartAndStopSwitchTheKernel)
{
	start_ipv6();
	// With 2 the kernel accepts router advertisements even while forwarding is on; with 1 it would
	// ignore them then.
	EXPECT_EQ(proc_value("/proc/sys/net/ipv6/conf/ixp0/accept_ra"), "2");
	EXPECT_EQ(proc_value("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "0");
	lines modules = commands_of({ "insmod" });
	// An assertion that ends the test, because the lines below index into the list.
	ASSERT_EQ(modules.size(), 17u);
	EXPECT_EQ(modules.front(), "insmod ipv6");
	EXPECT_EQ(modules[3], "insmod sit");
	EXPECT_EQ(modules.back(), "insmod ipcomp6");
	EXPECT_TRUE(fake::logged("ipv6: successfully started"));
	stop_ipv6();
	// Unloading runs in the reverse order of loading, so ipv6, on which the others build, goes
	// last.
	EXPECT_EQ(commands_of({ "rmmod" }).front(), "rmmod ipcomp6");
	EXPECT_EQ(commands_of({ "rmmod" }).back(), "rmmod ipv6");
	EXPECT_EQ(proc_value("/proc/sys/net/ipv6/conf/ixp0/accept_ra"), "1");
	EXPECT_EQ(proc_value("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "1");
	EXPECT_TRUE(fake::logged("ipv6: successfully stopped"));
	// The switch is the kernel's and outlasts the test. Left at 1, it would keep later tests from
	// adding IPv6 addresses to br0.
	writeproc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "0");
}

TEST_F(Ipv6, DisabledOnlySwitchesItOff)
{
	nvram_set("ipv6_enable", "0");
	start_ipv6();
	EXPECT_EQ(proc_value("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "1");
	EXPECT_FALSE(fake::logged("successfully started"));
	writeproc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "0");
}

TEST_F(Ipv6, TunnelCommandsInOrder)
{
	// Without ipv6_mtu the tunnel's MTU is derived from wan_mtu less the 20 bytes of the outer
	// IPv4 header: 1492 - 20 = 1472.
	set_all({ { "ipv6_typ", "ipv6in4" }, { "ipv6_tun_end_ipv4", "10.99.0.1" },
		  { "ipv6_tun_client_addr", "2001:db8:ff::2" }, { "ipv6_tun_client_addr_pref", "64" },
		  { "ipv6_prefix", "2001:db8:1::" }, { "ipv6_pf_len", "48" }, { "wan_mtu", "1492" } });
	start_ipv6_tunnel("ixp0");
	// The delete comes first so that a tunnel left from an earlier start does not block the add.
	// The route comes last, when the device is up and has its address.
	EXPECT_EQ(commands_of({ "ip" }),
		  (lines{ "ip tunnel del ip6tun",
			  "ip tunnel add ip6tun mode sit ttl 64 local 10.99.0.2 remote 10.99.0.1",
			  "ip link set ip6tun mtu 1472", "ip link set ip6tun up",
			  "ip -6 addr add 2001:db8:ff::2/64 dev ip6tun", "ip -6 addr add 2001:db8:1::/48 dev br0",
			  "ip -6 route add 2000::/3 dev ip6tun" }));
}

// Settings that would add words to a command or a prefix that makes no
// sense: each is left out with a log line.
TEST_F(Ipv6, TunnelLeavesOutBadValues)
{
	// Each row gives the settings laid over a working base, the complete list of commands and one
	// log line. A bad remote address ends the work after the delete, while a bad client address,
	// prefix or MTU costs only its own command or falls back to 1480, which is 1500 - 20.
	struct {
		settings s;
		lines expected;
		const char *log;
	} cases[] = {
		{ { { "ipv6_tun_end_ipv4", "10.99.0.1 remote 6.6.6.6" } },
		  { "ip tunnel del ip6tun" },
		  "ipv6_tun_end_ipv4 \"10.99.0.1 remote 6.6.6.6\" is not an IPv4 address" },
		{ { { "ipv6_tun_client_addr", "2001:db8::2/0" }, { "ipv6_prefix", "::/0" }, { "ipv6_pf_len", "129" } },
		  { "ip tunnel del ip6tun", "ip tunnel add ip6tun mode sit ttl 64 local 10.99.0.2 remote 10.99.0.1",
		    "ip link set ip6tun mtu 1480", "ip link set ip6tun up", "ip -6 route add 2000::/3 dev ip6tun" },
		  "ipv6_pf_len \"129\" is not a number from 0 to 128" },
		{ { { "ipv6_mtu", "1400; reboot" } },
		  { "ip tunnel del ip6tun", "ip tunnel add ip6tun mode sit ttl 64 local 10.99.0.2 remote 10.99.0.1",
		    "ip link set ip6tun mtu 1480", "ip link set ip6tun up", "ip -6 route add 2000::/3 dev ip6tun" },
		  "ipv6_mtu \"1400; reboot\" is not a number" },
	};
	for (const auto &c : cases) {
		forget_records();
		// set_all only adds or overwrites, so the optional keys of the previous row have to be
		// removed here.
		for (const char *k : { "ipv6_tun_client_addr", "ipv6_prefix", "ipv6_pf_len", "ipv6_mtu" })
			nvram_unset(k);
		set_all({ { "ipv6_typ", "ipv6in4" }, { "ipv6_tun_end_ipv4", "10.99.0.1" } });
		// Applied after the base so that a row can replace the valid remote address with a bad
		// one.
		set_all(c.s);
		start_ipv6_tunnel("ixp0");
		// Comparing the whole list also proves that no part of a rejected value got into another
		// command.
		EXPECT_EQ(commands_of({ "ip" }), c.expected) << c.log;
		EXPECT_TRUE(fake::logged(c.log)) << c.log;
	}
}

// The 6in4 tunnel has the fixed name ip6tun whatever the argument says. 6to4 and 6rd delete the
// tunnel named by the argument and also flush the global addresses of br0, and a native link has
// nothing to undo.
TEST_F(Ipv6, TunnelStopByType)
{
	struct {
		const char *typ;
		lines expected;
	} cases[] = {
		{ "ipv6in4", { "ip tunnel del ip6tun" } },
		{ "ipv6to4", { "ip tunnel del ixp0", "ip -6 addr flush dev br0 scope global" } },
		{ "ipv6rd", { "ip tunnel del ixp0", "ip -6 addr flush dev br0 scope global" } },
		{ "ipv6native", {} },
	};
	for (const auto &c : cases) {
		forget_records();
		nvram_set("ipv6_typ", c.typ);
		stop_ipv6_tunnel("ixp0");
		EXPECT_EQ(commands_of({ "ip" }), c.expected) << c.typ;
	}
}

TEST_F(Ipv6, DuidFilesHoldTheLinkLayerAddress)
{
	// The LAN address ends in 07 and the board's in 01, so a mix-up of the two DUIDs would show.
	// Its upper-case digits check that the parser takes either case.
	set_all({ { "ipv6_typ", "ipv6pd" }, { "lan_hwaddr", "02:4C:41:42:00:07" }, { "dhcp6s_enable", "1" } });
	start_dhcp6c();
	start_dhcp6s();
	// The file begins with the DUID's length as two bytes in the machine's own byte order; 10 is 2
	// for the type, 2 for the hardware type and 6 for the MAC.
	uint16_t len = 10;
	std::string head(reinterpret_cast<const char *>(&len), 2);
	// The explicit length is needed because the bytes start with a zero, where a plain C string
	// would end.
	EXPECT_EQ(read_file("/var/dhcp6c_duid"), head + std::string("\0\3\0\1\x02\x4c\x41\x42\x00\x01", 10));
	EXPECT_EQ(read_file("/var/dhcp6s_duid"), head + std::string("\0\3\0\1\x02\x4c\x41\x42\x00\x07", 10));
	// A MAC text that does not parse: the old file goes, none comes.
	nvram_set("lan_hwaddr", "02:4c:41:42:00");
	start_dhcp6s();
	EXPECT_FALSE(f_exists("/var/dhcp6s_duid"));
}

TEST_F(Ipv6, ClientFileForTwoLanInterfaces)
{
	// Each LAN interface gets a /64 out of the delegated /56, so sla-len is 64 - 56 = 8, and the
	// sla-id counts up in the order of the list. The prefix, router address and servers are seeded
	// as remains of an earlier lease.
	set_all({ { "ipv6_typ", "ipv6pd" }, { "ipv6_pf_len", "56" }, { "dnsipv6_interfaces", "br0 br1" },
		  { "ipv6_prefix", "2001:db8::" }, { "ipv6_rtr_addr", "2001:db8::1" }, { "ipv6_get_dns", "2001:db8::53" } });
	start_dhcp6c();
	EXPECT_EQ(read_file("/tmp/dhcp6c.conf"), "interface ixp0 {\n"
						 " send ia-pd 0;\n"
						 " send rapid-commit;\n"
						 " request domain-name-servers;\n"
						 " script \"/sbin/dhcp6c-state\";\n"
						 "};\n"
						 "id-assoc pd 0 {\n"
						 "prefix ::/56 infinity;\n"
						 " prefix-interface br0 {\n"
						 "  sla-id 0;\n"
						 "  sla-len 8;\n"
						 " };\n"
						 " prefix-interface br1 {\n"
						 "  sla-id 1;\n"
						 "  sla-len 8;\n"
						 " };\n"
						 "};\n"
						 "id-assoc na 0 { };\n");
	EXPECT_EQ(commands_of({ "dhcp6c" }), (lines{ "dhcp6c -c /tmp/dhcp6c.conf -T LL ixp0" }));
	// Starting the client drops what the previous lease had recorded.
	for (const char *k : { "ipv6_prefix", "ipv6_rtr_addr", "ipv6_get_dns" })
		EXPECT_FALSE(nvram_exists(k)) << k;
	std::string why;
	// br1 is made only for the client's own parser; start_dhcp6c wrote the file without it.
	// TearDown does not know this interface, so the test removes it itself.
	sh("ip link add br1 type veth peer name br1p");
	EXPECT_TRUE(dhcp6c_accepts("/tmp/dhcp6c.conf", &why)) << why;
	sh("ip link del br1");
}

// sla-len is 64 less the prefix length, held at 0: a /48 gives 16, and a /72 gives 0 instead of
// -8.
TEST_F(Ipv6, SlaLengthFromThePrefixLength)
{
	struct {
		const char *len;
		const char *hint, *sla;
	} cases[] = {
		{ "48", "prefix ::/48 infinity;", "  sla-len 16;" },
		{ "64", "prefix ::/64 infinity;", "  sla-len 0;" },
		{ "72", "prefix ::/72 infinity;", "  sla-len 0;" },
		// Unset, 0 or no length: a /64, never a hint of ::/0.
		{ "", "prefix ::/64 infinity;", "  sla-len 0;" },
		{ "0", "prefix ::/64 infinity;", "  sla-len 0;" },
		{ "129", "prefix ::/64 infinity;", "  sla-len 0;" },
	};
	for (const auto &c : cases) {
		// Each row sets the same keys and each start writes the file anew, so nothing has to be
		// unset between rows.
		set_all({ { "ipv6_typ", "ipv6pd" }, { "dhcp6c_custom", "0" }, { "ipv6_pf_len", c.len } });
		start_dhcp6c();
		std::string conf = read_file("/tmp/dhcp6c.conf");
		EXPECT_TRUE(has_line(conf, c.hint)) << c.len << "\n" << conf;
		EXPECT_TRUE(has_line(conf, c.sla)) << c.len << "\n" << conf;
		EXPECT_TRUE(has_line(conf, " prefix-interface br0 {")) << conf;
	}
}

TEST_F(Ipv6, AuthenticatedDhcpOptions)
{
	set_all({ { "ipv6_typ", "ipv6pd" }, { "dhcp6c_custom", "0" }, { "wan_proto", "dhcp_auth" },
		  { "dhcp6c_vendorclass", "abc" }, { "dhcp6c_userclass", "u" }, { "dhcp6c_authentication", "0aFf10" },
		  { "dhcp6c_clientid", "0001" }, { "dhcp6c_norelease", "1" } });
	start_dhcp6c();
	std::string conf = read_file("/tmp/dhcp6c.conf");
	// The text options are turned into hexadecimal behind a two-byte length: "abc" becomes
	// 00:03:61:62:63 and "u" becomes 00:01:75. Values already given in hexadecimal are only split
	// into pairs, with their letter case kept.
	for (const char *l : { "send raw-option 6 00:0b:00:11:00:17:00:18;", "send raw-option 11 0a:Ff:10;",
			       "send raw-option 1 00:01;", "send raw-option 16 00:00:04:0e:00:03:61:62:63;",
			       "send raw-option 15 00:01:75;" })
		EXPECT_TRUE(has_line(conf, l)) << l << "\n" << conf;
	// The -n comes from dhcp6c_norelease.
	EXPECT_EQ(commands_of({ "dhcp6c" }), (lines{ "dhcp6c -n -c /tmp/dhcp6c.conf -T LL ixp0" }));
}

// Settings that would end the block or add statements are left out.
TEST_F(Ipv6, ClientFileLeavesOutBadValues)
{
	// The interface list is split at blanks and judged word by word, so br0 and x stay while the
	// word between them goes. The client id "abc" fails because three digits make no whole number
	// of bytes.
	set_all({ { "ipv6_typ", "ipv6pd" }, { "wan_proto", "dhcp_auth" }, { "dnsipv6_interfaces", "br0 };evil{ x" },
		  { "dhcp6c_authentication", "0a;}\n" }, { "dhcp6c_clientid", "abc" } });
	start_dhcp6c();
	std::string conf = read_file("/tmp/dhcp6c.conf");
	EXPECT_EQ(conf.find("evil"), std::string::npos) << conf;
	EXPECT_EQ(conf.find("raw-option 11"), std::string::npos) << conf;
	// The blank after the 1 keeps the search from matching options 11, 15 or 16.
	EXPECT_EQ(conf.find("raw-option 1 "), std::string::npos) << conf;
	EXPECT_TRUE(has_line(conf, " prefix-interface br0 {")) << conf;
	EXPECT_TRUE(has_line(conf, " prefix-interface x {")) << conf;
	EXPECT_TRUE(fake::logged("dnsipv6_interfaces: \"};evil{\" is no interface name, left out"));
	// The line break is logged as \x0a, so a value cannot start a log line of its own.
	EXPECT_TRUE(fake::logged("dhcp6c_authentication \"0a;}\\x0a\" is no hexadecimal text, left out"));
	EXPECT_TRUE(fake::logged("dhcp6c_clientid \"abc\" is no hexadecimal text, left out"));
}

TEST_F(Ipv6, ClientNotForOtherTypes)
{
	nvram_set("ipv6_typ", "ipv6native");
	start_dhcp6c();
	EXPECT_FALSE(f_exists("/tmp/dhcp6c.conf"));
	EXPECT_TRUE(commands_of({ "dhcp6c" }).empty());
}

TEST_F(Ipv6, EventRecordsPrefixAndRestartsTheLanDaemons)
{
	// Without duplicate address detection the address is usable at once instead of being tentative
	// for a while.
	sh("ip -6 addr add 2001:db8:1:2::1/64 dev br0 nodad");
	// The recorded prefix is br0's address cut to this length: 2001:db8:1:2::1 at 48 bits gives
	// 2001:db8:1::.
	set_all({ { "ipv6_pf_len", "48" }, { "radvd_enable", "1" }, { "dhcp6s_enable", "1" }, { "ipv6_typ", "ipv6pd" } });
	setenv("new_domain_name_servers", "2001:db8::53 2001:db8::54", 1);
	setenv("new_domain_name", "isp.test.", 1);
	EXPECT_EQ(run_main(dhcp6c_state_main, { "dhcp6c_state" }), 0);
	EXPECT_EQ(nvram_safe_get("ipv6_rtr_addr"), "2001:db8:1:2::1");
	EXPECT_EQ(nvram_safe_get("ipv6_prefix"), "2001:db8:1::");
	EXPECT_EQ(nvram_safe_get("ipv6_get_dns"), "2001:db8::53 2001:db8::54");
	// The trailing dot of the fully qualified name is dropped.
	EXPECT_EQ(nvram_safe_get("ipv6_get_domain"), "isp.test");
	EXPECT_EQ(commands_of({ "radvd", "dhcp6s" }),
		  (lines{ "radvd -C /tmp/radvd.conf", "dhcp6s -c /tmp/dhcp6s.conf br0" }));
	std::string radvd = read_file("/tmp/radvd.conf");
	// The advertised prefix is a /64 although the delegated one is a /48.
	EXPECT_TRUE(has_line(radvd, " prefix 2001:db8:1::/64 ")) << radvd;
	EXPECT_TRUE(has_line(radvd, " RDNSS 2001:db8::53 2001:db8::54{};")) << radvd;
	// The same event again changes nothing: no restart.
	forget_records();
	// The routine compares the reply with the stored settings, so a renewal with the same values
	// does not disturb the LAN daemons.
	run_main(dhcp6c_state_main, { "dhcp6c_state" });
	EXPECT_TRUE(commands_of({ "radvd", "dhcp6s" }).empty());
	// The servers are gone from the next reply: the setting goes.
	unsetenv("new_domain_name_servers");
	run_main(dhcp6c_state_main, { "dhcp6c_state" });
	EXPECT_FALSE(nvram_exists("ipv6_get_dns"));
	// Losing the servers counts as a change, so each of the two daemons is started once more.
	EXPECT_EQ(commands_of({ "radvd", "dhcp6s" }).size(), 2u);
}

// What a hostile DHCPv6 server hands the event script: only addresses and
// domains of their kind reach the settings, and the files stay whole.
TEST_F(Ipv6, EventFromAHostileServer)
{
	sh("ip -6 addr add 2001:db8:1::1/64 dev br0 nodad");
	set_all({ { "radvd_enable", "1" }, { "dhcp6s_enable", "1" }, { "ipv6_typ", "ipv6pd" } });
	std::string servers = forty_servers();
	// After forty valid servers come an IPv4 address, an address with a length and one with a
	// zone; none of the three is a plain IPv6 address.
	setenv("new_domain_name_servers", (servers + " 10.0.0.1 2001:db8::/0 ::1%eth0").c_str(), 1);
	// The quote and braces would close the option's string in dhcp6s.conf, and bad..test has an
	// empty label; only good.test may pass.
	setenv("new_domain_name", "good.test evil.test\";};interface\neth0 bad..test", 1);
	setenv("new_sip_servers", "2001:db8::5060 ::/129", 1);
	setenv("new_sip_name", "sip.test;reboot", 1);
	run_main(dhcp6c_state_main, { "dhcp6c_state" });
	// All forty survive in their order, so the list is not cut at some fixed size.
	EXPECT_EQ(nvram_safe_get("ipv6_get_dns"), servers);
	EXPECT_EQ(nvram_safe_get("ipv6_get_domain"), "good.test");
	EXPECT_EQ(nvram_safe_get("ipv6_get_sip_servers"), "2001:db8::5060");
	// The SIP name is refused as a whole; the valid-looking part before the semicolon is not
	// rescued.
	EXPECT_FALSE(nvram_exists("ipv6_get_sip_name"));
	EXPECT_TRUE(fake::logged("new_domain_name_servers: \"10.0.0.1\" is not an IPv6 address, left out"));
	EXPECT_TRUE(fake::logged("new_sip_name: \"sip.test;reboot\" is not a domain"));
	std::string why;
	EXPECT_TRUE(radvd_accepts("/tmp/radvd.conf", &why)) << why << read_file("/tmp/radvd.conf");
	EXPECT_TRUE(dhcp6s_accepts("/tmp/dhcp6s.conf", &why)) << why << read_file("/tmp/dhcp6s.conf");
	std::string dhcp6s = read_file("/tmp/dhcp6s.conf");
	EXPECT_TRUE(has_line(dhcp6s, "option domain-name-servers " + servers + ";")) << dhcp6s;
	EXPECT_TRUE(has_line(dhcp6s, "option domain-name \"good.test\";")) << dhcp6s;
}

TEST_F(Ipv6, ServerFileWithAPool)
{
	// The pool's ends are the prefix with 1000 and ffff put behind it, which is why it has to end
	// in "::". The IPv4 server is dropped from the DNS option, and the host block is copied as it
	// stands.
	set_all({ { "dhcp6s_enable", "1" }, { "dhcp6s_seq_ips", "1" }, { "ipv6_prefix", "2001:db8:1::" },
		  { "ipv6_dns", "2001:db8::53 10.0.0.53" }, { "ipv6_get_domain", "isp.test" },
		  { "dhcp6s_hosts", "host lan1 {\n\tduid 00:01:02:03;\n\taddress 2001:db8:1::10 infinity;\n};" } });
	start_dhcp6s();
	EXPECT_EQ(read_file("/tmp/dhcp6s.conf"), "option refreshtime 900;\n"
						 "option domain-name-servers 2001:db8::53;\n"
						 "option domain-name \"isp.test\";\n"
						 "\n"
						 "interface br0 {\n"
						 "\tallow rapid-commit;\n"
						 "\taddress-pool pool1 30 86400;\n"
						 "};\n"
						 "pool pool1 {\n"
						 " \t range 2001:db8:1::1000 to 2001:db8:1::ffff;\n"
						 "};\n"
						 "\n"
						 "host lan1 {\n\tduid 00:01:02:03;\n\taddress 2001:db8:1::10 infinity;\n};\n");
	EXPECT_EQ(commands_of({ "dhcp6s" }), (lines{ "dhcp6s -c /tmp/dhcp6s.conf br0" }));
	std::string why;
	EXPECT_TRUE(dhcp6s_accepts("/tmp/dhcp6s.conf", &why)) << why;
}

TEST_F(Ipv6, ServerFileVariants)
{
	// This is the address the first row expects as DNS server, in place of the configured
	// 2001:db8::53.
	sh("ip -6 addr add 2001:db8:7::1/64 dev br0 nodad");
	struct {
		settings s;
		std::string expected;
	} cases[] = {
		// dnsmasq answers DNS: the router's own LAN address.
		{ { { "dnsmasq_enable", "1" }, { "ipv6_dns", "2001:db8::53" } },
		  "option refreshtime 900;\noption domain-name-servers 2001:db8:7::1;\n\ninterface br0 {\n"
		  "\tallow rapid-commit;\n};\n" },
		// No IPv6 server at all: no empty option.
		{ { { "wan_dns", "10.0.0.53" } }, "option refreshtime 900;\n\ninterface br0 {\n\tallow rapid-commit;\n};\n" },
		// A prefix the pool's range cannot be made from: no pool.
		{ { { "dhcp6s_seq_ips", "1" }, { "ipv6_prefix", "2001:db8:1::1" } },
		  "option refreshtime 900;\n\ninterface br0 {\n\tallow rapid-commit;\n};\n" },
		{ { { "dhcp6s_seq_ips", "1" }, { "ipv6_prefix", "::/0 to ::;\n" } },
		  "option refreshtime 900;\n\ninterface br0 {\n\tallow rapid-commit;\n};\n" },
	};
	for (const auto &c : cases) {
		// Any of these left from the previous row would add an option or a pool to the next file.
		for (const char *k : { "dnsmasq_enable", "ipv6_dns", "wan_dns", "dhcp6s_seq_ips", "ipv6_prefix" })
			nvram_unset(k);
		set_all({ { "dhcp6s_enable", "1" } });
		set_all(c.s);
		start_dhcp6s();
		EXPECT_EQ(read_file("/tmp/dhcp6s.conf"), c.expected);
		std::string why;
		EXPECT_TRUE(dhcp6s_accepts("/tmp/dhcp6s.conf", &why)) << why;
	}
}

TEST_F(Ipv6, ServerOffStartsNothing)
{
	nvram_set("dhcp6s_enable", "0");
	start_dhcp6s();
	// Since SetUp deleted the file, its absence shows that none was written.
	EXPECT_FALSE(f_exists("/tmp/dhcp6s.conf"));
	EXPECT_TRUE(commands_of({ "dhcp6s" }).empty());
}

TEST_F(Ipv6, RadvdFileWhole)
{
	// For a delegated prefix the advertised MTU is wan_mtu less 20, so 1500 becomes 1480.
	set_all({ { "radvd_enable", "1" }, { "ipv6_typ", "ipv6pd" }, { "ipv6_prefix", "2001:db8:1::" },
		  { "wan_mtu", "1500" }, { "ipv6_dns", "2001:db8::53" } });
	start_radvd();
	// The blank that ends the prefix line is part of the text; has_line checks in other tests
	// include it too.
	EXPECT_EQ(read_file("/tmp/radvd.conf"), "interface br0\n"
						"{\n"
						" IgnoreIfMissing on;\n"
						" AdvSendAdvert on;\n"
						" MinRtrAdvInterval 3;\n"
						" MaxRtrAdvInterval 10;\n"
						" AdvHomeAgentFlag off;\n"
						" AdvManagedFlag off;\n"
						" AdvOtherConfigFlag on;\n"
						" AdvLinkMTU 1480;\n"
						" prefix 2001:db8:1::/64 \n"
						" {\n"
						"  AdvOnLink on;\n"
						"  AdvAutonomous on;\n"
						"  AdvValidLifetime 30;\n"
						"  AdvPreferredLifetime 20;\n"
						" };\n"
						" RDNSS 2001:db8::53{};\n"
						"};\n");
	// Starting radvd also switches forwarding on, without which Linux does not route between its
	// interfaces.
	EXPECT_EQ(proc_value("/proc/sys/net/ipv6/conf/all/forwarding"), "1");
	EXPECT_EQ(commands_of({ "radvd" }), (lines{ "radvd -C /tmp/radvd.conf" }));
	std::string why;
	EXPECT_TRUE(radvd_accepts("/tmp/radvd.conf", &why)) << why;
}

TEST_F(Ipv6, RadvdFileVariants)
{
	// Only the lines a row is about are listed. Addresses count as managed when dhcp6s is on and
	// has either hosts or a pool, and hosts then stop forming their own. A valid ipv6_mtu wins
	// over the derived value, while 100, below IPv6's minimum of 1280, is ignored. A bad prefix
	// falls back to ::/64.
	struct {
		settings s;
		lines has;
	} cases[] = {
		{ { { "dhcp6s_enable", "1" }, { "dhcp6s_hosts", "host a { };" } },
		  { " AdvManagedFlag on;", "  AdvAutonomous off;" } },
		{ { { "dhcp6s_enable", "1" }, { "dhcp6s_seq_ips", "1" } }, { " AdvManagedFlag on;", "  AdvAutonomous off;" } },
		{ { { "dhcp6s_enable", "0" }, { "dhcp6s_seq_ips", "1" } }, { " AdvManagedFlag off;", "  AdvAutonomous on;" } },
		{ { { "ipv6_typ", "ipv6native" }, { "wan_mtu", "1500" } }, { " AdvLinkMTU 1500;" } },
		{ { { "ipv6_typ", "ipv6pd" }, { "wan_mtu", "1500" } }, { " AdvLinkMTU 1480;" } },
		{ { { "ipv6_typ", "ipv6pd" }, { "ipv6_mtu", "1400" } }, { " AdvLinkMTU 1400;" } },
		{ { { "ipv6_typ", "ipv6to4" } }, { " prefix 0:0:0:1::/64 ", "  Base6to4Interface ixp0;" } },
		{ { { "ipv6_prefix", "" } }, { " prefix ::/64 " } },
		// Hostile: no address, a length, a statement.
		{ { { "ipv6_prefix", "2001:db8::/0" } }, { " prefix ::/64 " } },
		{ { { "ipv6_prefix", "2001:db8:: {\n};\ninterface eth0" } }, { " prefix ::/64 " } },
		{ { { "ipv6_mtu", "100" } }, { " AdvLinkMTU 1480;" } },
	};
	for (const auto &c : cases) {
		// ipv6_prefix is not in this list because the base settings below write it afresh for
		// every row.
		for (const char *k : { "dhcp6s_enable", "dhcp6s_hosts", "dhcp6s_seq_ips", "ipv6_typ", "wan_mtu", "ipv6_mtu" })
			nvram_unset(k);
		set_all({ { "radvd_enable", "1" }, { "ipv6_prefix", "2001:db8:1::" } });
		set_all(c.s);
		start_radvd();
		std::string conf = read_file("/tmp/radvd.conf");
		for (const std::string &l : c.has)
			EXPECT_TRUE(has_line(conf, l)) << l << "\n" << conf;
		std::string why;
		EXPECT_TRUE(radvd_accepts("/tmp/radvd.conf", &why)) << why << conf;
	}
}

// radvd takes three name servers to a block: 40 make fourteen blocks.
TEST_F(Ipv6, RadvdWithFortyNameServers)
{
	set_all({ { "radvd_enable", "1" }, { "ipv6_prefix", "2001:db8:1::" }, { "ipv6_get_dns", forty_servers() } });
	start_radvd();
	std::string conf = read_file("/tmp/radvd.conf");
	EXPECT_TRUE(has_line(conf, " RDNSS 2001:db8::1 2001:db8::2 2001:db8::3{};")) << conf;
	// 40 is 13 blocks of three and one server over, so the last one, 2001:db8::28, stands alone.
	EXPECT_TRUE(has_line(conf, " RDNSS 2001:db8::28{};")) << conf;
	std::string why;
	EXPECT_TRUE(radvd_accepts("/tmp/radvd.conf", &why)) << why << conf;
}

TEST_F(Ipv6, RadvdRunningIsOnlyReloaded)
{
	set_all({ { "radvd_enable", "1" }, { "ipv6_prefix", "2001:db8:1::" } });
	// A process called radvd that reports the SIGHUP by ending with it.
	sh("mkdir -p /tmp/bin && cp /bin/sleep /tmp/bin/radvd && (/tmp/bin/radvd 30 & echo $! >/tmp/radvd.test.pid)");
	// The process starts in the background, so this waits up to 50 * 0.05 = 2.5 seconds for it.
	// Otherwise start_radvd might find no radvd and launch one.
	sh("for i in $(seq 50); do pidof radvd >/dev/null && break; sleep 0.05; done");
	start_radvd();
	EXPECT_TRUE(commands_of({ "radvd" }).empty());
	// The copied sleep does not handle SIGHUP, so the signal's default action ends it. Its
	// disappearance within 2.5 seconds shows that the reload was sent; otherwise the loop exits
	// with 1.
	EXPECT_TRUE(sh("for i in $(seq 50); do pidof radvd >/dev/null || exit 0; sleep 0.05; done; exit 1") == 0);
	// Turned off: radvd is stopped and its pid file goes.
	write_file("/var/run/radvd.pid", "1\n");
	// With the setting off, the same start routine does the stopping.
	nvram_set("radvd_enable", "0");
	start_radvd();
	EXPECT_FALSE(f_exists("/var/run/radvd.pid"));
}

}
