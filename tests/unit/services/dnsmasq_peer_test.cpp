// Every configuration start_dnsmasq writes is accepted by dnsmasq's own
// parser (dnsmasq --test), the firmware's rfc6761.conf included.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/nvram.h"
#include "service/ops.h"

namespace {

// Feeds many combinations of settings through start_dnsmasq and hands each resulting file to the
// real dnsmasq for a syntax check. The groups of settings here are layers: a case starts from
// lan_base and adds its own on top, where a later value replaces an earlier one. A last test gives
// the parser a broken file, to show that its approval means something.
const settings lan_base = {
	{"lan_proto", "dhcp"},	      {"dnsmasq_enable", "1"},	 {"lan_ifname", "br0"},
	{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"dhcp_start", "192.168.1.100"},
	{"dhcp_num", "50"},	      {"dhcp_lease", "1440"},	 {"dhcpfwd_enable", "0"},
	{"lan_domain", "lan"},	      {"router_name", "gw"},
};

// One entry for each state, On, Off and empty, with eth6 on a /16 mask and the last two without a
// lease time, so the default is parsed too.
const settings mdhcpd = {
	{"mdhcpd_count", "3"},
	{"mdhcpd", "eth5>On>100>20>60 eth6>Off>10>5 eth7>>50>10"},
	{"eth5_ipaddr", "10.5.5.1"}, {"eth5_netmask", "255.255.255.0"},
	{"eth6_ipaddr", "10.6.0.1"}, {"eth6_netmask", "255.255.0.0"},
	{"eth7_ipaddr", "10.7.0.1"}, {"eth7_netmask", "255.255.255.0"},
};

// The lease time 0 stands for infinite. dnsipv6_rastate is left out here, and the SLAAC case adds
// it.
const settings ipv6_ra = {
	{"ipv6_enable", "1"},	      {"dnsipv6_enable", "1"},	 {"dnsipv6_interfaces", "br0 eth5"},
	{"dnsipv6_range_start", "1000"}, {"dnsipv6_range_end", "ffff"}, {"dnsipv6_ralifetime", "1800"},
	{"dnsipv6_leasetime", "0"},
};

TEST(DnsmasqPeer, EveryGeneratedConfigurationParses)
{
	// The generated file includes this one by conf-file, so the parser would fail on every case
	// without it.
	ASSERT_EQ(sh("cp " SOURCE_DIR "/rootfs/etc/rfc6761.conf /etc/rfc6761.conf"), 0);
	struct {
		const char *what;
		// A list of layers, applied in order. An empty list means lan_base alone, and {mdhcpd,
		// {{"lan_proto", "static"}}} keeps the extra servers but turns the LAN's DHCP off.
		std::vector<settings> s;
	} cases[] = {
		{"LAN DHCP", {}},
		{"DHCP off", {{{"lan_proto", "static"}}}},
		{"DHCP forwarder", {{{"dhcpfwd_enable", "1"}}}},
		{"static leases with and without time",
		 {{{"static_leasenum", "3"},
		   {"static_leases", "00:11:22:33:44:55=nas=192.168.1.10=60 66:77:88:99:aa:bb=tv=192.168.1.11 "
				     "aa:bb:cc:dd:ee:ff=cam=192.168.1.12=1440"}}}},
		{"additional DHCP servers", {mdhcpd}},
		{"additional DHCP servers, LAN static", {mdhcpd, {{"lan_proto", "static"}}}},
		{"IPv6 RA stateless, infinite", {ipv6_ra}},
		{"IPv6 SLAAC", {ipv6_ra, {{"dnsipv6_rastate", "1"}, {"dnsipv6_leasetime", "600"}}}},
		{"IPv6 with no RA lifetime", {ipv6_ra, {{"dnsipv6_ralifetime", ""}}}},
		{"hotspot", {{{"hotss_enable", "1"}, {"hotss_interface", "wlan0"}}}},
		{"chilli on the LAN", {{{"chilli_enable", "1"}, {"chilli_interface", "br0"}}}},
		{"PPTP listen addresses", {{{"pptpd_enable", "1"}, {"dnsmasq_addlisten", "10.8.0.1"}}, mdhcpd}},
		{"PPTP with IPv6", {{{"pptpd_enable", "1"}}, ipv6_ra}},
		{"extra interfaces", {{{"dnsmasq_addif", "tun0,tun1"}, {"dnsmasq_addifvpn", "tun2"}}}},
		{"DNS handed out directly",
		 {ipv6_ra,
		  {{"dns_dnsmasq", "0"}, {"wan_dns", "9.9.9.9 1.1.1.1"}, {"ipv6_dns", "2620:fe::fe"},
		   {"wan_wins", "192.168.1.5"}}}},
		{"DNS handed out, IPv6 servers only",
		 {ipv6_ra, {{"dns_dnsmasq", "0"}, {"ipv6_dns", "2620:fe::fe 2620:fe::9"}}}},
		{"lease script", {{{"dhcpd_usenvram", "1"}}}},
		{"WAN domain", {{{"dhcp_domain", "wan"}, {"wan_get_domain", "isp.example"}}}},
		{"switches",
		 {{{"dnsmasq_strict", "1"}, {"auth_dnsmasq", "1"}, {"dnssec_proxy", "1"}, {"dnsmasq_rc", "1"},
		   {"dnsmasq_no_dns_rebind", "1"}, {"dnsmasq_add_mac", "1"}}}},
		{"telemetry lists and DoT redirect",
		 {{{"dnsmasq_ms_telemetry", "1"}, {"dnsmasq_ubnt_telemetry", "1"}, {"dns_redirectdot", "1"}}}},
		{"custom options",
		 {{{"dnsmasq_options", "cache-size=5000\nlog-queries\naddress=/ads.example/0.0.0.0\n"}}}},
		{"hostile values",
		 {{{"lan_domain", "lan\nport=1"}, {"dnsmasq_addif", "tun0\nfoo"},
		   {"static_leasenum", "1"}, {"static_leases", "00:11:22:33:44:55=a,b=192.168.1.10"}}}},
	};
	for (const auto &c : cases) {
		// There is no fixture to do this, and keys from the case before would otherwise stay in
		// force.
		nvram_clear();
		set_all(lan_base);
		for (const settings &s : c.s)
			set_all(s);
		start_dnsmasq();
		// With --test dnsmasq reads the file and exits, so interfaces such as tun0 or wlan0 need
		// not exist. The verdict goes to the error output, hence 2>&1.
		std::string out = sh_out("dnsmasq --test -C /tmp/dnsmasq.conf 2>&1");
		EXPECT_NE(out.find("syntax check OK"), std::string::npos)
			<< c.what << ": " << out << read_file("/tmp/dnsmasq.conf");
	}
}

// The parser itself tells a bad file from a good one here.
TEST(DnsmasqPeer, ParserRefusesABadLine)
{
	// Like a generated range line but for the end address, so the refusal comes from that one
	// field.
	write_file("/tmp/bad.conf", "dhcp-range=br0,192.168.1.100,notanaddress,255.255.255.0,1440m\n");
	EXPECT_NE(sh("dnsmasq --test -C /tmp/bad.conf >/dev/null 2>&1"), 0);
}

}
