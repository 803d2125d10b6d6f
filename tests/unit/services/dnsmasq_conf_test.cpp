// The configuration that start_dnsmasq writes, and the hosts file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"
#include "platform/valid.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "services/dnsmasq.h"
#include "support/fakes.h"

namespace {

// Fills a settings store, lets start_dnsmasq turn it into /tmp/dnsmasq.conf and /tmp/hosts, and
// compares those files, the recorded commands and the log with what is expected. The common path
// is to clear the store, lay lan_base down, override a few keys, start, and read the file back.
// The store, the files under /tmp and the list of commands belong to the whole process, so a test
// or table row that must not see earlier values resets them first. The later groups call the
// mdhcpd field reader, the LAN predicates and the hosts writer directly.
const settings lan_base = {
	{"lan_proto", "dhcp"},	      {"dnsmasq_enable", "1"},	 {"lan_ifname", "br0"},
	{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"dhcp_start", "192.168.1.100"},
	{"dhcp_num", "50"},	      {"dhcp_lease", "1440"},	 {"dhcpfwd_enable", "0"},
};

class DnsmasqConf : public ::testing::Test {
protected:
	// The result of sh is not checked, so a link left by an earlier run does not fail the suite.
	static void SetUpTestSuite()
	{
		// A side network the listen line picks up by its address setting.
		sh("ip link add eth2 type veth peer name eth2p 2>/dev/null");
	}
	// Table tests also call this by hand at the top of a row, because gtest runs it once per test
	// and keys set by one row would otherwise leak into the next.
	void SetUp() override
	{
		nvram_clear();
		// The first start in a test has to see its static leases as changed, so what was
		// remembered about an earlier list must go too.
		nvram_delstates("static_leases");
		// Without this a test could pass on the file of the test before. The -r also removes
		// /tmp/dnsmasq.conf when a failed test left it behind as a directory.
		sh("rm -rf /tmp/dnsmasq.conf /tmp/hosts /tmp/resolv.dnsmasq /tmp/resolv.conf");
		set_all(lan_base);
	}
	static std::string conf() { return read_file("/tmp/dnsmasq.conf"); }
	// Counts the recorded commands that begin with "dnsmasq " but not with "dnsmasq --test ";
	// rfind with position 0 is a prefix test. Each comparison adds 0 or 1.
	static int daemon_starts()
	{
		int n = 0;
		for (const std::string &l : fake::command_lines())
			n += l.rfind("dnsmasq ", 0) == 0 && l.rfind("dnsmasq --test ", 0) != 0;	// the check is no start
		return n;
	}
};

TEST_F(DnsmasqConf, LanServerWholeFileAndDaemonStart)
{
	nvram_set("lan_domain", "lan");
	start_dnsmasq();
	// The whole file is compared, so an added, lost or moved line fails here. The range ends at
	// 149 because 50 addresses from 100 include the first: 100 + 50 - 1.
	EXPECT_EQ(conf(), "interface=br0\n"
			  "resolv-file=/tmp/resolv.dnsmasq\n"
			  "domain=lan\n"
			  "dhcp-leasefile=/tmp/dnsmasq.leases\n"
			  "dhcp-lease-max=50\n"
			  "dhcp-option=br0,3,192.168.1.1\n"
			  "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m\n"
			  "bogus-priv\n"
			  "conf-file=/etc/rfc6761.conf\n"
			  "clear-on-reload\n"
			  "dhcp-option=252,\"\\n\"\n"
			  "cache-size=1500\n"
			  "dns-forward-max=150\n");
	// Stops the test on an empty list, since back() on an empty vector is undefined.
	ASSERT_FALSE(fake::command_lines().empty());
	EXPECT_EQ(fake::command_lines().back(), "dnsmasq -u root -g root -C /tmp/dnsmasq.conf");
	EXPECT_EQ(daemon_starts(), 1);
}

// Every branch at once: IPv6 RA, an additional DHCP server, static leases,
// DNS handed out directly, the switches and the user's block.
TEST_F(DnsmasqConf, AllBranchesWholeFile)
{
	set_all({{"dnsmasq_strict", "1"},
		 {"ipv6_enable", "1"},
		 {"dnsipv6_enable", "1"},
		 {"dnsipv6_rastate", "1"},
		 {"dnsipv6_leasetime", "720"},
		 {"dnsipv6_range_start", "1000"},
		 {"dnsipv6_range_end", "2000"},
		 {"dnsipv6_ralifetime", "1800"},
		 {"dnsipv6_interfaces", "br0"},
		 {"dhcp_domain", "wan"},
		 {"wan_get_domain", "isp.example"},
		 {"dhcpd_usenvram", "1"},
		 {"mdhcpd_count", "1"},
		 {"mdhcpd", "eth5>On>100>20>60"},
		 {"eth5_ipaddr", "10.5.5.7"},
		 {"eth5_netmask", "255.255.255.0"},
		 {"wan_wins", "192.168.1.5"},
		 {"dns_dnsmasq", "0"},
		 {"wan_dns", "9.9.9.9"},
		 {"wan_get_dns", "10.0.0.1 9.9.9.9"},
		 {"ipv6_dns", "2620:fe::fe"},
		 {"auth_dnsmasq", "1"},
		 {"static_leasenum", "2"},
		 {"static_leases", "00:11:22:33:44:55=nas=192.168.1.10=60 66:77:88:99:aa:bb=printer=192.168.1.11"},
		 {"dnssec_proxy", "1"},
		 {"dnsmasq_rc", "1"},
		 {"dnsmasq_no_dns_rebind", "1"},
		 {"dnsmasq_add_mac", "1"},
		 {"dnsmasq_cachesize", "500"},
		 {"dnsmasq_options", "log-queries\nlocal-ttl=60\n"}});
	start_dnsmasq();
	EXPECT_EQ(conf(), "interface=br0,eth5\n"
			  "resolv-file=/tmp/resolv.dnsmasq\n"
			  "strict-order\n"
			  "dhcp-range=::1000,::2000,constructor:br0,ra-names,slaac,720m\n"
			  "ra-param=br0,10,1800\n"
			  "enable-ra\n"
			  "quiet-dhcp6\n"
			  "quiet-ra\n"
			  "domain=isp.example\n"
			  "leasefile-ro\n"
			  "dhcp-script=/etc/lease_update.sh\n"
			  "dhcp-lease-max=72\n"
			  "dhcp-option=br0,3,192.168.1.1\n"
			  "dhcp-option=eth5,3,10.5.5.7\n"
			  "dhcp-option=44,192.168.1.5\n"
			  "port=0\n"
			  "dhcp-option=option6:dns-server,[2620:fe::fe]\n"
			  "dhcp-option=option:dns-server,9.9.9.9,10.0.0.1\n"
			  "dhcp-authoritative\n"
			  "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m\n"
			  "dhcp-range=eth5,10.5.5.100,10.5.5.119,255.255.255.0,60m\n"
			  "dhcp-host=00:11:22:33:44:55,nas,192.168.1.10,60m\n"
			  "dhcp-host=66:77:88:99:aa:bb,printer,192.168.1.11,infinite\n"
			  "bogus-priv\n"
			  "conf-file=/etc/rfc6761.conf\n"
			  "clear-on-reload\n"
			  "proxy-dnssec\n"
			  "dhcp-rapid-commit\n"
			  "stop-dns-rebind\n"
			  "add-mac\n"
			  "dhcp-option=252,\"\\n\"\n"
			  "cache-size=500\n"
			  "dns-forward-max=150\n"
			  "log-queries\nlocal-ttl=60\n");
}

TEST_F(DnsmasqConf, LanRangeIsComputedOnTheWholeAddress)
{
	struct {
		const char *start, *num, *range;
	} cases[] = {
		{"192.168.1.100", "50", "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m"},
		{"192.168.1.100", "200", "dhcp-range=br0,192.168.1.100,192.168.2.43,255.255.255.0,1440m"},
		{"10.0.255.250", "10", "dhcp-range=br0,10.0.255.250,10.1.0.3,255.255.255.0,1440m"},
		{"192.168.1.2", "1", "dhcp-range=br0,192.168.1.2,192.168.1.2,255.255.255.0,1440m"},
	};
	// No SetUp is needed per row: both keys that vary are set again in each round, and the start
	// writes the file anew.
	for (const auto &c : cases) {
		nvram_set("dhcp_start", c.start);
		nvram_set("dhcp_num", c.num);
		start_dnsmasq();
		EXPECT_EQ(line_of(conf(), "dhcp-range="), c.range) << c.start << " + " << c.num;
	}
}

// The first line names interfaces, or addresses once the PPTP server is on. A forwarder takes the
// LAN out of either form, and DNSCrypt brings br0 back.
TEST_F(DnsmasqConf, ListenLine)
{
	// Among the additional servers, eth6 drops out for its Off and eth8 because it has an address
	// but no netmask. A value holding a line break or a blank is left out whole, so the rest of
	// the line stays as it would be without it.
	struct {
		const char *what;
		settings s;
		const char *line;
	} cases[] = {
		{"LAN and a side network", {}, "interface=br0,eth2"},
		{"DHCP forwarder: not on the LAN", {{"dhcpfwd_enable", "1"}}, "interface=eth2"},
		{"forwarder with DNSCrypt", {{"dhcpfwd_enable", "1"}, {"dns_crypt", "1"}}, "interface=br0,eth2"},
		{"chilli", {{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}}, "interface=wlan0,br0"},
		{"hotspot on the LAN bridge",
		 {{"hotss_enable", "1"}, {"hotss_interface", "br0"}, {"chilli_interface", "wlan0"}},
		 "interface=br0"},
		{"PPTP server", {{"pptpd_enable", "1"}}, "listen-address=127.0.0.1,192.168.1.1,10.1.0.1"},
		{"PPTP server and extra addresses",
		 {{"pptpd_enable", "1"}, {"dnsmasq_addlisten", "10.8.0.1,10.9.0.1"}},
		 "listen-address=127.0.0.1,192.168.1.1,10.1.0.1,10.8.0.1,10.9.0.1"},
		{"PPTP server behind a forwarder", {{"pptpd_enable", "1"}, {"dhcpfwd_enable", "1"}},
		 "listen-address=127.0.0.1,10.1.0.1"},
		{"extra interfaces",
		 {{"dnsmasq_addif", "tun0,tun1"}, {"dnsmasq_addifvpn", "tun2"}},
		 "interface=br0,eth2,tun0,tun1,tun2"},
		{"additional DHCP servers: Off left out, empty state listed",
		 {{"mdhcpd_count", "4"},
		  {"mdhcpd", "eth5>On>100>20>60 eth6>Off>100>20>60 eth7>>100>20>60 eth8>On>100>20>60"},
		  {"eth5_ipaddr", "10.5.0.1"}, {"eth5_netmask", "255.255.255.0"},
		  {"eth6_ipaddr", "10.6.0.1"}, {"eth6_netmask", "255.255.255.0"},
		  {"eth7_ipaddr", "10.7.0.1"}, {"eth7_netmask", "255.255.255.0"},
		  {"eth8_ipaddr", "10.8.0.1"}},
		 "interface=br0,eth2,eth5,eth7"},
		{"additional DHCP servers with PPTP",
		 {{"pptpd_enable", "1"}, {"mdhcpd_count", "1"}, {"mdhcpd", "eth5>On>100>20>60"},
		  {"eth5_ipaddr", "10.5.0.1"}, {"eth5_netmask", "255.255.255.0"}},
		 "listen-address=127.0.0.1,192.168.1.1,10.1.0.1,10.5.0.1"},
		{"a line break in an extra interface", {{"dnsmasq_addif", "tun0\nport=5353"}}, "interface=br0,eth2"},
		{"a blank in the LAN interface", {{"lan_ifname", "br0 x"}}, "interface=eth2"},
		{"nothing to listen on", {{"dhcpfwd_enable", "1"}, {"eth2_ipaddr", "0.0.0.0"}}, "interface="},
	};
	for (const auto &c : cases) {
		SetUp();
		nvram_set("eth2_ipaddr", "10.1.0.1");
		set_all(c.s);
		start_dnsmasq();
		// Compares the text up to the first line break, so the listen line must also be the first
		// line of the file.
		EXPECT_EQ(conf().substr(0, conf().find('\n')), c.line) << c.what;
	}
}

TEST_F(DnsmasqConf, ValueThatWouldAddALineIsSkippedAndLogged)
{
	// Written unchecked, this value would end the interface line and add port=5353 as an option of
	// its own.
	nvram_set("dnsmasq_addif", "tun0\nport=5353");
	nvram_set("lan_domain", "lan\ndhcp-range=br0,10.0.0.1,10.0.0.9");
	start_dnsmasq();
	std::string c = conf();
	EXPECT_EQ(c.find("port=5353"), std::string::npos);
	EXPECT_EQ(c.find("10.0.0.1"), std::string::npos);
	// An empty result means there is no domain line at all: the value is dropped, not cut at the
	// line break.
	EXPECT_EQ(line_of(c, "domain="), "");
	// The log shows the line break as the four characters \x0a, so a bad value cannot split the
	// log line either.
	EXPECT_TRUE(fake::logged("dnsmasq_addif: \"tun0\\x0aport=5353\" is not an interface name, left out"));
	EXPECT_TRUE(fake::logged("lan_domain \"lan\\x0adhcp-range=br0,10.0.0.1,10.0.0.9\" is not a domain name, left out"));
}

// The flash is used for leases when dhcpd_usejffs is 1 and /jffs is a mounted file system; with
// one of the two missing the file stays in /tmp. dhcpd_usenvram wins over both and replaces the
// lease file with the script.
TEST_F(DnsmasqConf, LeaseFileLines)
{
	struct {
		const char *usenvram, *usejffs;
		bool mounted;
		std::string lines;
	} cases[] = {
		{"0", "0", false, "dhcp-leasefile=/tmp/dnsmasq.leases\n"},
		{"0", "1", false, "dhcp-leasefile=/tmp/dnsmasq.leases\n"},
		{"0", "0", true, "dhcp-leasefile=/tmp/dnsmasq.leases\n"},
		{"0", "1", true, "dhcp-leasefile=/jffs/dnsmasq.leases\n"},
		{"1", "1", true, "leasefile-ro\ndhcp-script=/etc/lease_update.sh\n"},
		{"1", "0", false, "leasefile-ro\ndhcp-script=/etc/lease_update.sh\n"},
	};
	for (const auto &c : cases) {
		SetUp();
		// The flash partition: a file system of its own that is not held in RAM.
		if (c.mounted) {
			// Starts from an empty upper layer; a dnsmasq.leases kept from an earlier row would
			// spoil the existence check below.
			sh("rm -rf /tmp/fl && mkdir -p /tmp/fl/lower /tmp/fl/upper /tmp/fl/work");
			ASSERT_EQ(sh("mount -t overlay overlay -o lowerdir=/tmp/fl/lower,upperdir=/tmp/fl/upper,"
				     "workdir=/tmp/fl/work /jffs"), 0);
		}
		nvram_set("dhcpd_usenvram", c.usenvram);
		nvram_set("dhcpd_usejffs", c.usejffs);
		start_dnsmasq();
		// With no lan_domain set, the lease lines sit directly between resolv-file and
		// dhcp-lease-max, so the text cut out there is exactly what the row lists.
		std::string text = conf(), head = "resolv-file=/tmp/resolv.dnsmasq\n";
		size_t from = text.find(head) + head.size();
		EXPECT_EQ(text.substr(from, text.find("dhcp-lease-max=") - from), c.lines)
			<< c.usenvram << c.usejffs << c.mounted;
		if (c.mounted) {
			struct stat st {};
			// Has to run before the unmount, which takes the overlay's files out of sight. The
			// file is expected whenever dhcpd_usejffs is 1, even in the row where the settings
			// store holds the leases.
			EXPECT_EQ(stat("/jffs/dnsmasq.leases", &st) == 0, c.usejffs[0] == '1');
			umount("/jffs");
		}
	}
}

TEST_F(DnsmasqConf, UserConfigurationOnTheFlashIsTheOneStarted)
{
	sh("rm -rf /tmp/fl && mkdir -p /tmp/fl/lower /tmp/fl/upper /tmp/fl/work");
	ASSERT_EQ(sh("mount -t overlay overlay -o lowerdir=/tmp/fl/lower,upperdir=/tmp/fl/upper,"
		     "workdir=/tmp/fl/work /jffs && mkdir -p /jffs/etc/dnsmasq && touch /jffs/etc/dnsmasq/dnsmasq.conf"),
		  0);
	start_dnsmasq();
	// Unmounted before the checks, so that a failing ASSERT cannot leave /jffs mounted for the
	// tests that follow. The command is already recorded by then.
	umount("/jffs");
	ASSERT_FALSE(fake::command_lines().empty());
	EXPECT_EQ(fake::command_lines().back(), "dnsmasq -u root -g root -C /jffs/etc/dnsmasq/dnsmasq.conf");
	EXPECT_NE(line_of(conf(), "interface="), "");	// the generated file is written all the same
}

TEST_F(DnsmasqConf, StaticLeasesWriteHostsAndDropStoredLeasesOnChangeOnly)
{
	set_all({{"router_name", "gw"},
		 {"lan_domain", "lan"},
		 {"static_leasenum", "2"},
		 {"static_leases", "00:11:22:33:44:55=nas=192.168.1.10=60 66:77:88:99:aa:bb=printer=192.168.1.11"},
		 {"dnsmasq_lease_192.168.1.10", "1700000000 00:11:22:33:44:55 192.168.1.10 nas *"},
		 {"dnsmasq_lease_192.168.1.99", "1700000000 00:11:22:33:44:99 192.168.1.99 tv *"}});
	start_dnsmasq();
	// The router is listed with and without the domain, the static leases with the domain alone.
	EXPECT_EQ(read_file("/tmp/hosts"), "127.0.0.1\tlocalhost\n"
					   "192.168.1.1\tgw\n"
					   "192.168.1.1\tgw.lan\n"
					   "192.168.1.10\tnas.lan\n"
					   "192.168.1.11\tprinter.lan\n");
	EXPECT_EQ(line_of(conf(), "dhcp-lease-max="), "dhcp-lease-max=52");
	EXPECT_FALSE(nvram_exists("dnsmasq_lease_192.168.1.10"));
	EXPECT_TRUE(nvram_exists("dnsmasq_lease_192.168.1.99"));	// not a static lease

	// A marker in place of a real lease: it survives a start with the same list, which shows that
	// the dropping hangs on a change and not on the start itself.
	nvram_set("dnsmasq_lease_192.168.1.10", "kept");
	start_dnsmasq();
	EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.10"), "kept");

	// Losing the second entry and the lease time counts as a change, so the marker goes. Without a
	// time the lease is written as infinite.
	nvram_set("static_leases", "00:11:22:33:44:55=nas=192.168.1.10");
	start_dnsmasq();
	EXPECT_FALSE(nvram_exists("dnsmasq_lease_192.168.1.10"));
	EXPECT_EQ(line_of(conf(), "dhcp-host="), "dhcp-host=00:11:22:33:44:55,nas,192.168.1.10,infinite");
}

// The bad entry comes first in the list, so the good one after it also shows that reading goes on
// past a refusal.
TEST_F(DnsmasqConf, BadStaticLeaseIsSkippedTheOthersKept)
{
	const char *bad[] = {
		"00:11:22:33:44:01=na,me=192.168.1.21",		// comma in the name
		"00:11:22:33:44:02=name\ndhcp-range=x=192.168.1.22",	// line break in the name
		"00:11:22:33:44:03,set:x=name=192.168.1.23",		// comma in the MAC address
		"00:11:22:33:44:04=name=192.168.1.24,192.168.1.25",	// comma in the address
		"00:11:22:33:44:05=name=192.168.1.26=60,ignore",	// comma in the lease time
		"00:11:22:33:44:06==192.168.1.27",			// no name
		"00:11:22:33:44:07=name",				// no address
	};
	for (const char *b : bad) {
		SetUp();
		nvram_set("static_leasenum", "2");
		nvram_set("static_leases", std::string(b) + " 00:11:22:33:44:55=nas=192.168.1.10");
		start_dnsmasq();
		std::string c = conf();
		EXPECT_EQ(line_of(c, "dhcp-host="), "dhcp-host=00:11:22:33:44:55,nas,192.168.1.10,infinite") << b;
		// The bad MAC addresses share the beginning 00:11:22:33:44:0 and the good one ends in 55,
		// so one search finds a trace of any bad row.
		EXPECT_EQ(c.find("00:11:22:33:44:0"), std::string::npos) << b;
		EXPECT_EQ(c.find("dhcp-range=x"), std::string::npos) << b;
		EXPECT_EQ(read_file("/tmp/hosts").find("name"), std::string::npos) << b;
	}
}

// A cache-size or dns-forward-max in the user's block replaces the generated line of that name and
// leaves the other in place. The value 0 counts as set too.
TEST_F(DnsmasqConf, UserOptionsSuppressOnlyTheLineTheySet)
{
	struct {
		const char *options;
		bool cache, forward;
	} cases[] = {
		{"", true, true},
		{"cache-size=10000\n", false, true},
		{"dns-forward-max=300\n", true, false},
		{"cache-size=0\ndns-forward-max=300\n", false, false},
	};
	for (const auto &c : cases) {
		nvram_set("dnsmasq_options", c.options);
		// 222 differs from the 150 written without this setting, so the check also shows that the
		// setting is used.
		nvram_set("dnsmasq_forward_max", "222");
		start_dnsmasq();
		std::string text = conf();
		EXPECT_EQ(text.find("cache-size=1500\n") != std::string::npos, c.cache) << c.options;
		EXPECT_EQ(text.find("dns-forward-max=222\n") != std::string::npos, c.forward) << c.options;
		// The user's block must be the very end of the file, byte for byte. For the empty block
		// substr starts at the end and gives "".
		EXPECT_EQ(text.substr(text.size() - strlen(c.options)), c.options);
	}
}

// The names of the "server=/NAME/" lines after the last generated line, in
// order; "" for a line of another form.
std::vector<std::string> server_names(const std::string &text)
{
	// The lists are looked for after this line, so the caller must leave dns-forward-max at 150;
	// with another value the result is empty.
	const std::string tail = "dns-forward-max=150\n";
	size_t at = text.find(tail);
	std::vector<std::string> names;
	if (at == std::string::npos)
		return names;
	std::istringstream in(text.substr(at + tail.size()));
	for (std::string line; std::getline(in, line);) {
		// "server=/" and the closing "/" make 9 characters, so a size above 9 means the name is
		// not empty. "server=/ping.ubnt.com/" has 22, and substr(8, 13) gives the name.
		bool server = line.starts_with("server=/") && line.ends_with("/") && line.size() > 9;
		names.push_back(server ? line.substr(8, line.size() - 9) : "");
	}
	return names;
}

// The two vendors' lists hold 371 and 6 names; each is a domain name that
// dnsmasq takes, and none is there twice.
TEST_F(DnsmasqConf, TelemetryListsWhole)
{
	// Kept in file order, since the test compares the tail of the list with it.
	const std::vector<std::string> ubnt = {"trace.svc.ui.com", "trace.svc.ubnt.com", "sp-dir.uwn.com",
					       "ping.ubnt.com", "api.segment.io", "cdn.segment.com"};
	struct {
		const char *ms, *ubnt;
		size_t count;
	} cases[] = {
		{"1", "0", 371}, {"0", "1", 6}, {"1", "1", 377}, {"0", "0", 0},
	};
	for (const auto &c : cases) {
		nvram_set("dnsmasq_ms_telemetry", c.ms);
		nvram_set("dnsmasq_ubnt_telemetry", c.ubnt);
		start_dnsmasq();
		std::vector<std::string> names = server_names(conf());
		// An ASSERT because the code below steps back 6 from the end, which needs at least that
		// many names.
		ASSERT_EQ(names.size(), c.count) << c.ms << c.ubnt;
		for (const std::string &n : names)
			EXPECT_TRUE(valid_domain(n)) << "\"" << n << "\"";
		if (*c.ubnt == '1') {
			// With both lists on, the six names come after the 371.
			EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()), ubnt);
		}
		std::set<std::string> distinct(names.begin(), names.end());
		EXPECT_EQ(distinct.size(), names.size()) << c.ms << c.ubnt;
	}
}

TEST_F(DnsmasqConf, RedirectDotMakesCanaryAndRelayNamesUnresolvable)
{
	// In dnsmasq an address line that ends in "/" with no address answers the names before it with
	// NXDOMAIN. The line is expected between the last generated option and the user's block.
	nvram_set("dns_redirectdot", "1");
	nvram_set("dnsmasq_options", "no-negcache\n");
	start_dnsmasq();
	std::string text = conf();
	EXPECT_NE(text.find("dns-forward-max=150\n"
			    "address=/use-application-dns.net/mask.icloud.com/mask-h2.icloud.com/\n"
			    "no-negcache\n"),
		  std::string::npos);
}

// A LAN that serves DHCP needs the daemon, so a start turns dnsmasq_enable to 1 in the store
// itself. With a static LAN the 0 is respected, and neither a file nor a process results.
TEST_F(DnsmasqConf, SwitchedOnForLanDhcpOffOtherwise)
{
	for (const char *off : {"0", ""}) {
		SetUp();
		// Clears the recorded commands, so that daemon_starts counts this round alone.
		fake::reset();
		nvram_set("dnsmasq_enable", off);
		start_dnsmasq();
		EXPECT_EQ(nvram_safe_get("dnsmasq_enable"), "1") << off;
		EXPECT_NE(conf(), "") << off;
		EXPECT_EQ(daemon_starts(), 1) << off;
	}

	// Removes the file written in the loop; otherwise the access check below would find it.
	SetUp();
	fake::reset();
	nvram_set("dnsmasq_enable", "0");
	nvram_set("lan_proto", "static");
	start_dnsmasq();
	EXPECT_EQ(nvram_safe_get("dnsmasq_enable"), "0");
	EXPECT_EQ(access("/tmp/dnsmasq.conf", F_OK), -1);
	EXPECT_EQ(daemon_starts(), 0);
}

TEST_F(DnsmasqConf, StaticLanHasNoDhcpBlockButAdditionalServersDo)
{
	nvram_set("lan_proto", "static");
	start_dnsmasq();
	// The lease, range and host lines would stand before option 252, so finding that one as the
	// first "dhcp-" line shows that the block is missing.
	EXPECT_EQ(line_of(conf(), "dhcp-"), "dhcp-option=252,\"\\n\"");

	// The entry has no fifth field, which gives the default of 3660 minutes. The lease maximum is
	// 20 because the static LAN adds nothing to it.
	set_all({{"mdhcpd_count", "1"}, {"mdhcpd", "eth5>On>100>20"},
		 {"eth5_ipaddr", "10.5.5.7"}, {"eth5_netmask", "255.255.255.0"}});
	start_dnsmasq();
	std::string c = conf();
	EXPECT_EQ(line_of(c, "dhcp-lease-max="), "dhcp-lease-max=20");
	EXPECT_EQ(line_of(c, "dhcp-range="), "dhcp-range=eth5,10.5.5.100,10.5.5.119,255.255.255.0,3660m");
	EXPECT_EQ(line_of(c, "dhcp-option=br0"), "");
}

TEST_F(DnsmasqConf, UnwritableConfigurationIsReportedAndNothingStarts)
{
	// A directory at this path makes opening it for writing fail even for root, whom file
	// permissions would not stop.
	ASSERT_EQ(mkdir("/tmp/dnsmasq.conf", 0755), 0);
	testing::internal::CaptureStderr();
	start_dnsmasq();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("/tmp/dnsmasq.conf: Is a directory"), std::string::npos) << err;
	EXPECT_EQ(daemon_starts(), 0);
	rmdir("/tmp/dnsmasq.conf");
}

TEST_F(DnsmasqConf, RestartMainWritesAgainAndSucceeds)
{
	// argv takes char *, so the name is a writable array and not a string literal.
	char name[] = "restart_dns";
	char *argv[] = {name, nullptr};
	EXPECT_EQ(restart_dns_main(1, argv), 0);
	EXPECT_EQ(daemon_starts(), 1);
	EXPECT_NE(conf(), "");
}

TEST_F(DnsmasqConf, ClearResolvLeavesOneBlank)
{
	write_file("/tmp/resolv.conf", "nameserver 10.0.0.1\n");
	start_dns_clear_resolv();
	// The file keeps a single blank: the old name server is gone, but the file exists and is not
	// empty.
	EXPECT_EQ(read_file("/tmp/resolv.conf"), " ");
}

// Fields are split at ">" and counted from 0. The default 3660 stands in for a missing fifth field
// of an entry that exists; an entry past the end, a field past 4 or a negative index gives "".
TEST(MdhcpdField, ByPositionWithTheLeaseDefault)
{
	nvram_clear();
	nvram_set("mdhcpd", "eth1>On>100>50>120 eth2>Off>10>5");
	struct {
		int field, index;
		const char *value;
	} cases[] = {
		{0, 0, "eth1"}, {1, 0, "On"}, {2, 0, "100"}, {3, 0, "50"}, {4, 0, "120"},
		{0, 1, "eth2"}, {1, 1, "Off"}, {4, 1, "3660"},
		{0, 2, ""},	{4, 2, ""},	{5, 0, ""},   {0, -1, ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(get_mdhcpd_field(c.field, c.index), c.value) << c.field << "," << c.index;
}

// The entry is 200 characters of name and 7 of ">On>1>2", hence the 207 in the log. It takes no
// index, so eth2 moves up to 0.
TEST(MdhcpdField, EntriesLongerThan127AreLeftOutWhole)
{
	nvram_clear();
	std::string name(200, 'x');
	nvram_set("mdhcpd", name + ">On>1>2 eth2>On>100>50");
	EXPECT_EQ(get_mdhcpd_field(0, 0), "eth2") << "the long entry is not cut into another";
	EXPECT_EQ(get_mdhcpd_field(1, 1), "");
	EXPECT_TRUE(fake::logged("a list entry of 207 bytes is longer than its 127, left out"));
}

// A DHCP forwarder stops both services on the LAN; DNSCrypt brings DNS back but not DHCP. A static
// LAN still gets DNS.
TEST(DnsServesLan, ForwarderAndDnsCrypt)
{
	struct {
		const char *fwd, *crypt, *proto;
		bool serves, dhcp;
	} cases[] = {
		{"0", "0", "dhcp", true, true},
		{"1", "0", "dhcp", false, false},
		{"1", "1", "dhcp", true, false},
		{"0", "0", "static", true, false},
	};
	for (const auto &c : cases) {
		nvram_clear();
		set_all({{"dhcpfwd_enable", c.fwd}, {"dns_crypt", c.crypt}, {"lan_proto", c.proto}});
		EXPECT_EQ(dns_serves_lan(), c.serves) << c.fwd << c.crypt << c.proto;
		EXPECT_EQ(lan_dhcp_enabled(), c.dhcp) << c.fwd << c.crypt << c.proto;
	}
}

// Calls the hosts writer without start_dnsmasq. The file is removed first, because
// append_hosts_entry adds to what is there.
class HostsFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		unlink("/tmp/hosts");
		nvram_set("lan_ipaddr", "192.168.1.1");
	}
};

TEST_F(HostsFile, NamesNeverTwice)
{
	nvram_set("router_name", "gw");
	write_hosts_file();
	write_hosts_file();
	EXPECT_EQ(read_file("/tmp/hosts"), "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n");
	// The name alone decides what is a duplicate: gw is refused although the address is a new one.
	append_hosts_entry("gw", "192.168.1.7", true);
	append_hosts_entry("localhost", "127.0.0.1", true);
	EXPECT_EQ(read_file("/tmp/hosts"), "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n");
}

TEST_F(HostsFile, WanHostnameFirstWithAndWithoutDomain)
{
	// wan_hostname takes the place of router_name, so gw must not appear.
	set_all({{"router_name", "gw"}, {"wan_hostname", "myrouter"}, {"lan_domain", "home"}});
	write_hosts_file();
	EXPECT_EQ(read_file("/tmp/hosts"), "127.0.0.1\tlocalhost\n192.168.1.1\tmyrouter\n192.168.1.1\tmyrouter.home\n");
	// The last argument chooses between the bare name and the name with lan_domain. The two
	// differ, so both lines are written.
	append_hosts_entry("pc", "192.168.1.50", false);
	append_hosts_entry("pc", "192.168.1.50", true);
	EXPECT_EQ(line_of(read_file("/tmp/hosts"), "192.168.1.50"), "192.168.1.50\tpc");
	EXPECT_NE(read_file("/tmp/hosts").find("192.168.1.50\tpc.home\n"), std::string::npos);
}

TEST_F(HostsFile, HostileValuesAreNotWritten)
{
	// The line break would add an entry for evil. The router gets no line at all; its name is not
	// cut to gw.
	nvram_set("router_name", "gw\n6.6.6.6\tevil");
	write_hosts_file();
	append_hosts_entry("x y", "192.168.1.9", false);
	append_hosts_entry("ok", "192.168.1.9 10.0.0.1", false);
	append_hosts_entry("$(reboot)", "192.168.1.9", false);	// one word: no shell runs it
	append_hosts_entry("", "192.168.1.9", false);
	append_hosts_entry("empty", "", false);
	EXPECT_EQ(read_file("/tmp/hosts"), "127.0.0.1\tlocalhost\n192.168.1.9\t$(reboot)\n");
	EXPECT_TRUE(fake::logged("hosts entry skipped"));
	EXPECT_TRUE(fake::command_lines().empty());
}

TEST_F(HostsFile, NameLongerThan99IsLeftOutNotCut)
{
	// 99 bytes is the longest name written. No write_hosts_file comes before, so the append
	// creates the file by itself.
	append_hosts_entry(std::string(150, 'a'), "192.168.1.9", false);
	append_hosts_entry(std::string(99, 'b'), "192.168.1.8", false);
	EXPECT_EQ(read_file("/tmp/hosts"), "192.168.1.8\t" + std::string(99, 'b') + "\n");
	EXPECT_TRUE(fake::logged("skipped: longer than 99 bytes"));
}

}
