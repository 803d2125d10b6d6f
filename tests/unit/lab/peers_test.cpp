// The validation helpers run the real daemons' parsers: each takes a good
// file and refuses a bad one, saying what the daemon said.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <sys/stat.h>

#include "support/peers.h"

namespace {

// Feeds small configuration files to the daemon parsers behind the helpers of support/peers.h and
// checks both the verdict and the words that come with it. A row of the table names a helper, the
// text and the expected outcome; write_file puts the text on disk and the parameterized test
// passes its path to the helper. The helper returns its verdict and fills a string with the
// parser's output, which is then searched for the expected words. A separate test covers a path
// with no file behind it.
struct peer_case {
	const char *name;
	// Takes the path of the file, not its text, and fills the string for accepted files as well as
	// refused ones.
	bool (*accepts)(const std::string &, std::string *);
	const char *text;
	bool good;
	const char *said;	// in what the parser said
};

// The case name becomes the file name, so two cases need different names to keep their files
// apart. Opening with "w" cuts off what an earlier run left. The result of mkdir is ignored
// because the directory exists from the second case on, and the path is returned even if the file
// could not be opened.
std::string write_file(const std::string &name, const std::string &text)
{
	mkdir("/tmp/peers", 0700);
	std::string path = "/tmp/peers/" + name;
	FILE *f = fopen(path.c_str(), "w");
	if (f) {
		fputs(text.c_str(), f);
		fclose(f);
	}
	return path;
}

const peer_case cases[] = {
	{ "dnsmasq_good", dnsmasq_accepts,
	  "interface=br0\ndhcp-range=192.168.1.100,192.168.1.149,255.255.255.0,1440m\n", true,
	  "syntax check OK" },
	{ "dnsmasq_bad", dnsmasq_accepts, "interface=br0\ndhcp-rnage=1\n", false, "bad option at line 2" },
	{ "radvd_good", radvd_accepts,
	  "interface br0 {\n AdvSendAdvert on;\n prefix 2001:db8::/64 { };\n};\n", true, "syntax ok" },
	{ "radvd_bad", radvd_accepts, "interface br0 {\n AdvSendAdvert on;\n AdvBogus on;\n};\n", false,
	  "syntax error" },
	{ "dhcp6s_good", dhcp6s_accepts, "option domain-name-servers 2001:db8::53;\ninterface br0 {\n\tallow rapid-commit;\n};\n",
	  true, "" },
	{ "dhcp6s_bad", dhcp6s_accepts, "interface br0 {\n\tallow rapid-commit;\n\tbogus;\n};\n", false,
	  "failed to parse configuration file" },
	{ "dhcp6c_good", dhcp6c_accepts,
	  "interface ixp0 {\n send ia-pd 0;\n};\nid-assoc pd 0 {\n prefix-interface br0 {\n  sla-id 0;\n  sla-len 8;\n };\n};\n",
	  true, "" },
	{ "dhcp6c_bad", dhcp6c_accepts, "interface ixp0 {\n send ia-pd 0;\n send bogus;\n};\n", false,
	  "failed to parse configuration file" },
	{ "iptables_good", iptables_accepts,
	  "*nat\n:POSTROUTING ACCEPT [0:0]\n-A POSTROUTING -o ixp0 -j MASQUERADE\nCOMMIT\n", true, "" },
	// The kernel refuses MASQUERADE in filter, which --test alone lets by.
	{ "iptables_kernel", iptables_accepts,
	  "*filter\n:FORWARD ACCEPT [0:0]\n-A FORWARD -o ixp0 -j MASQUERADE\nCOMMIT\n", false, "" },
	{ "iptables_lacking", iptables_accepts,
	  "*filter\n:FORWARD ACCEPT [0:0]\n-A FORWARD -m ndpi --proto bittorrent -j DROP\n"
	  "-A FORWARD -j ACCEPT\nCOMMIT\n",
	  true, "line 3 dropped (ndpi is not in the lab kernel)" },
	{ "ip6tables_good", ip6tables_accepts,
	  "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 128 -j ACCEPT\nCOMMIT\n",
	  true, "" },
	{ "ip6tables_bad", ip6tables_accepts, "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT -p icmp6x -j ACCEPT\nCOMMIT\n",
	  false, "" },
	{ "pppd_good", pppd_accepts, "noauth\nmtu 1492\nlcp-echo-interval 30\ndefaultroute\n", true, "" },
	{ "pppd_bad_option", pppd_accepts, "noauth\nbogusopt\n", false, "unrecognized option 'bogusopt'" },
	{ "pppd_bad_value", pppd_accepts, "mtu abc\n", false, "invalid numeric parameter 'abc'" },
	{ "xl2tpd_good", xl2tpd_accepts, "[global]\nport = 1701\n[lac isp]\nlns = 10.99.0.1\nredial = yes\n", true, "" },
	{ "xl2tpd_bad", xl2tpd_accepts, "[global]\nport = 1701\n[lac isp]\nlns = 10.99.0.1\nredail = yes\n", false,
	  "line 5: Unknown field 'redail'" },
	{ "vtysh_good", vtysh_accepts, "hostname r\nrouter ospf\n network 192.168.1.0/24 area 0\n", true, "" },
	{ "vtysh_bad", vtysh_accepts, "hostname r\nbogus command here\n", false, "Unknown command" },
	{ "hostapd_good", hostapd_accepts, "interface=wlan0\ndriver=nl80211\nssid=lab\nhw_mode=g\nchannel=6\n",
	  true, "" },
	{ "hostapd_bad", hostapd_accepts, "interface=wlan0\ndriver=nl80211\nssid=lab\nbogus_item=1\n", false,
	  "Line 4: unknown configuration item 'bogus_item'" },
	{ "wpa_good", wpa_supplicant_accepts,
	  "network={\n ssid=\"lab\"\n key_mgmt=WPA-PSK\n psk=\"secret123\"\n}\n", true, "" },
	{ "wpa_bad", wpa_supplicant_accepts, "network={\n ssid=\"lab\"\n key_mgmt=BOGUS\n}\n", false,
	  "invalid key_mgmt 'BOGUS'" },
};

// googletest finds this overload through the namespace of peer_case, so it must stay beside the
// type. Failures then show the case name instead of the bytes of the struct.
void PrintTo(const peer_case &c, std::ostream *os)
{
	*os << c.name;
}

class PeersTest : public testing::TestWithParam<peer_case> {};

TEST_P(PeersTest, TellsGoodFromBad)
{
	const peer_case &c = GetParam();
	std::string why;
	// Must run before the next check, since this call fills why.
	EXPECT_EQ(c.accepts(write_file(c.name, c.text), &why), c.good) << why;
	EXPECT_NE(why.find(c.said), std::string::npos) << why;
}

// The lambda makes the case name the last part of the test name, as in TellsGoodFromBad/pppd_good,
// so one case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Daemons, PeersTest, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<peer_case> &i) { return std::string(i.param.name); });

TEST(Peers, MissingFileIsRefused)
{
	std::string why;
	// No row of the table is called "none", so write_file never creates this path.
	EXPECT_FALSE(dnsmasq_accepts("/tmp/peers/none", &why));
	EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
}

}
