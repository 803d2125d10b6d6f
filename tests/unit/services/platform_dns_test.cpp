// The utility-library pieces of the DNS and DHCP server: the upstream server
// list and resolver files, interface addresses, config paths, time zone and
// the flash partition.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <sys/mount.h>

#include "helpers.h"
#include "platform/config.h"
#include "platform/dns.h"
#include "platform/ifaddr.h"
#include "platform/nvram.h"
#include "support/fakes.h"

namespace {

using list = std::vector<std::string>;

TEST(DnsList, StaticFirstThenLearntWithoutRepeatsOrJunk)
{
	struct {
		settings s;
		int family;
		list servers;
	} cases[] = {
		{{}, DNS_ALL, {}},
		{{{"wan_get_dns", "10.0.0.1 10.0.0.2"}}, DNS_IPV4, {"10.0.0.1", "10.0.0.2"}},
		{{{"wan_dns", "9.9.9.9"}, {"wan_get_dns", "10.0.0.1 9.9.9.9"}}, DNS_IPV4, {"9.9.9.9", "10.0.0.1"}},
		{{{"wan_dns", "1.2.3.4,5.6.7.8 300.1.1.1 x 1.1.1.1"}}, DNS_IPV4, {"1.1.1.1"}},
		{{{"wan_get_dns", "10.0.0.1"}, {"ipv6_dns", "2620:fe::fe"}, {"ipv6_get_dns", "2001:db8::53"}},
		 DNS_ALL, {"10.0.0.1"}},	// IPv6 off
		{{{"ipv6_enable", "1"}, {"wan_dns", "9.9.9.9"}, {"wan_get_dns", "10.0.0.1"},
		  {"ipv6_dns", "2620:fe::fe"}, {"ipv6_get_dns", "2001:db8::53 2620:fe::fe"}},
		 DNS_ALL, {"9.9.9.9", "2620:fe::fe", "10.0.0.1", "2001:db8::53"}},
		{{{"ipv6_enable", "1"}, {"wan_dns", "9.9.9.9"}, {"ipv6_get_dns", "2001:db8::53"}},
		 DNS_IPV6, {"2001:db8::53"}},
		{{{"ipv6_enable", "1"}, {"wan_dns", "9.9.9.9 2001:db8::1"}, {"ipv6_get_dns", "2001:db8::53 10.0.0.9"}},
		 DNS_IPV4, {"9.9.9.9"}},
	};
	for (const auto &c : cases) {
		nvram_clear();
		set_all(c.s);
		EXPECT_EQ(get_dns_list(c.family), c.servers) << ::testing::PrintToString(c.s);
	}
}

TEST(DnsToResolv, UpstreamForDnsmasqLoopbackForTheRouter)
{
	struct {
		settings s;
		const char *dnsmasq, *resolv;
	} cases[] = {
		{{{"dnsmasq_enable", "1"}, {"wan_get_dns", "10.0.0.1 10.0.0.2"}},
		 "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", "nameserver 127.0.0.1\n"},
		{{{"dnsmasq_enable", "0"}, {"wan_get_dns", "10.0.0.1"}}, "nameserver 10.0.0.1\n", "nameserver 10.0.0.1\n"},
		{{{"dnsmasq_enable", "1"}, {"dns_dnsmasq", "0"}, {"wan_get_dns", "10.0.0.1"}},
		 "nameserver 10.0.0.1\n", "nameserver 10.0.0.1\n"},
		{{{"dnsmasq_enable", "1"}, {"ipv6_enable", "1"}, {"ipv6_get_dns", "2001:db8::53"}},
		 "nameserver 2001:db8::53\n", "nameserver 127.0.0.1\n"},
		{{{"dnsmasq_enable", "1"}}, "", "nameserver 127.0.0.1\n"},
	};
	for (const auto &c : cases) {
		nvram_clear();
		set_all(c.s);
		write_file("/tmp/resolv.dnsmasq", "old\n");
		dns_to_resolv();
		EXPECT_EQ(read_file("/tmp/resolv.dnsmasq"), c.dnsmasq) << ::testing::PrintToString(c.s);
		EXPECT_EQ(read_file("/tmp/resolv.conf"), c.resolv) << ::testing::PrintToString(c.s);
	}
}

TEST(SingleIp, OctetsOfADottedAddress)
{
	struct {
		const char *ip;
		int which, octet;
	} cases[] = {
		{"192.168.1.100", 0, 192}, {"192.168.1.100", 1, 168}, {"192.168.1.100", 2, 1},
		{"192.168.1.100", 3, 100}, {"255.255.255.255", 3, 255}, {"192.168.1.100", 4, 0},
		{"192.168.1.100", -1, 0},  {"192.168.1", 0, 0},	  {"", 0, 0},
		{"300.1.1.1", 0, 0},	   {"1.2.3.4x", 0, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(get_single_ip(c.ip, c.which), c.octet) << c.ip << " " << c.which;
}

TEST(IfAddr, InterfacesAndTheirAddresses)
{
	// No link-local address of the kernel's own: only those the test adds.
	ASSERT_EQ(sh("ip link add dns0 type veth peer name dns0p && ip link set dns0 addrgenmode none && ip link set dns0 up"), 0);
	ASSERT_EQ(sh("ip -6 addr add fe80::1/64 dev dns0 nodad"), 0);
	EXPECT_EQ(getifaddr("dns0", AF_INET6), "");
	EXPECT_EQ(getifaddr_any("dns0", AF_INET6), "fe80::1");
	ASSERT_EQ(sh("ip -6 addr add 2001:db8::7/64 dev dns0 nodad && ip addr add 10.3.0.1/24 dev dns0"), 0);
	EXPECT_EQ(getifaddr("dns0", AF_INET6), "2001:db8::7");
	EXPECT_EQ(getifaddr_any("dns0", AF_INET6), "2001:db8::7");
	EXPECT_EQ(getifaddr("dns0", AF_INET), "10.3.0.1");
	EXPECT_EQ(getifaddr_any("lo", AF_INET), "127.0.0.1");
	EXPECT_EQ(getifaddr("nosuch0", AF_INET), "");
	EXPECT_EQ(getifaddr(nullptr, AF_INET), "");

	std::string names = getIfLists();
	EXPECT_EQ(names.rfind("lo ", 0), 0u) << names;
	EXPECT_NE((" " + names + " ").find(" dns0 "), std::string::npos) << names;
	sh("ip link del dns0");
	EXPECT_EQ((" " + getIfLists() + " ").find(" dns0 "), std::string::npos);
}

class Flash : public ::testing::Test {
protected:
	void TearDown() override { umount("/jffs"); }
	static void mount_flash()
	{
		ASSERT_EQ(sh("rm -rf /tmp/fl && mkdir -p /tmp/fl/l /tmp/fl/u /tmp/fl/w && mount -t overlay overlay "
			     "-o lowerdir=/tmp/fl/l,upperdir=/tmp/fl/u,workdir=/tmp/fl/w /jffs"),
			  0);
	}
};

TEST_F(Flash, MountedOnlyWhenNotHeldInRam)
{
	EXPECT_FALSE(jffs_mounted());	// the sandbox's /jffs is a tmpfs
	mount_flash();
	EXPECT_TRUE(jffs_mounted());
	umount("/jffs");
	ASSERT_EQ(sh("mount -t ramfs ramfs /jffs"), 0);
	EXPECT_FALSE(jffs_mounted());
}

TEST_F(Flash, UserConfigurationWinsOnlyOnTheFlash)
{
	EXPECT_EQ(getdefaultconfig("dnsmasq", "dnsmasq.conf"), "/tmp/dnsmasq.conf");
	sh("mkdir -p /jffs/etc/dnsmasq && touch /jffs/etc/dnsmasq/dnsmasq.conf");
	EXPECT_EQ(getdefaultconfig("dnsmasq", "dnsmasq.conf"), "/tmp/dnsmasq.conf");	// RAM, not flash
	mount_flash();
	EXPECT_EQ(getdefaultconfig("dnsmasq", "dnsmasq.conf"), "/tmp/dnsmasq.conf");
	sh("mkdir -p /jffs/etc/dnsmasq && touch /jffs/etc/dnsmasq/dnsmasq.conf");
	EXPECT_EQ(getdefaultconfig("dnsmasq", "dnsmasq.conf"), "/jffs/etc/dnsmasq/dnsmasq.conf");
	EXPECT_EQ(getdefaultconfig("snmp", "snmpd.conf"), "/tmp/snmpd.conf");
}

TEST(TimeZone, WrittenAndInTheEnvironment)
{
	struct {
		const char *setting, *file, *env;
	} cases[] = {
		{"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3\n", "CET-1CEST,M3.5.0,M10.5.0/3"},
		{"", "UTC0\n", "UTC0"},
		{"EST5EDT\nrm -rf /", "UTC0\n", "UTC0"},	// refused: the previous zone stays
	};
	for (const auto &c : cases) {
		nvram_clear();
		nvram_set("time_zone", c.setting);
		update_timezone();
		EXPECT_EQ(read_file("/etc/TZ"), c.file) << c.setting;
		EXPECT_STREQ(getenv("TZ"), c.env) << c.setting;
	}
}

}
