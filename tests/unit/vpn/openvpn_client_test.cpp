// The OpenVPN client: its configuration through the real openvpn, policy
// routing through table 10, the kill switches, and the tunnel scripts run
// by the shell with what a remote server pushes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/peers.h"

namespace {

// Fills nvram with client settings, starts and stops the client, and checks what comes out: the
// files under /tmp/openvpncl, the recorded ip and iptables commands, and the log. Generated
// configurations are also handed to the real openvpn, which is why the fixture loads a working
// test PKI. The generated route-up.sh is run by a shell with stub programs first in PATH, so its
// effects can be read from files. State lives in nvram, in /tmp and in the records of the fakes,
// so tests that loop over cases call SetUp() again before each one.
const char conf_path[] = "/tmp/openvpncl/openvpn.conf";

class OpenvpnClient : public ::testing::Test {
protected:
	// Starts from the stored defaults with a minimal TLS client on top; a test adds its own
	// settings afterwards. It may be called again in the middle of a test to drop the settings,
	// files and records of the previous case.
	void SetUp() override
	{
		defaults_store();
		fake::reset();
		// Table 10 has no rule: the deletion loop ends at its first try.
		fake::script("ip", 1);
		// /tmp/calls has to go because the stub scripts append to it, and /tmp/PWNED because its
		// absence is what a test checks.
		sh("rm -rf /tmp/openvpncl /tmp/openvpncl_fw.sh /tmp/OVPNDEL /tmp/calls /tmp/PWNED");
		set_all({ { "openvpncl_enable", "1" },
			  { "openvpncl_ca", pki("ca.crt") },
			  { "openvpncl_client", pki("client.crt") },
			  { "openvpncl_key", pki("client.key") },
			  { "openvpncl_tlsauth", pki("ta.key") },
			  { "openvpncl_remoteip", "10.99.0.1" },
			  { "wan_ifname", "ixp0" },
			  { "wan_gateway", "10.99.0.1" } });
	}
	static std::string conf() { return read_file(conf_path); }
	static void expect_accepted(const char *what)
	{
		// openvpn's own explanation goes into the failure message beside the file, since the
		// result alone would not tell which line it refused.
		std::string why;
		EXPECT_TRUE(openvpn_accepts(conf_path, &why)) << what << ":\n" << conf() << "\nopenvpn said:\n" << why;
	}
};

TEST_F(OpenvpnClient, TlsClientWholeFileAcceptedByOpenvpn)
{
	start_openvpn();
	// Comparing the whole text also fixes the order of the lines and shows that nothing else is
	// written. The remote address comes from the fixture, the port and ciphers from the defaults.
	// The tls-auth direction is 1 here and 0 in the server's file: the two ends must use opposite
	// values.
	EXPECT_EQ(conf(), "ca /tmp/openvpncl/ca.crt\ncert /tmp/openvpncl/client.crt\nkey /tmp/openvpncl/client.key\n"
			  "management 127.0.0.1 16\n"
			  "management-log-cache 100\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpncl.pid\n"
			  "resolv-retry infinite\nscript-security 2\n"
			  "nobind\nclient\ndev tun1\nproto udp\n"
			  "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n"
			  "remote 10.99.0.1 1194\n"
			  // No TLS cipher list: "client" alone makes it a TLS client.
			  "mtu-disc yes\n"
			  "remote-cert-tls server\nfast-io\n"
			  "tls-auth /tmp/openvpncl/ta.key 1\n"
			  "route-up /tmp/openvpncl/route-up.sh\nroute-pre-down /tmp/openvpncl/route-down.sh\n\n");
	// The private key must be readable by its owner alone.
	EXPECT_EQ(file_mode("/tmp/openvpncl/client.key"), 0600u);
	EXPECT_EQ(commands_of("openvpn ").back(), "openvpn --config /tmp/openvpncl/openvpn.conf --daemon");
	expect_accepted("TLS client");
}

TEST_F(OpenvpnClient, EveryModeIsAcceptedByOpenvpn)
{
	// Each row lays its settings over the fixture's and names one line that proves the mode was
	// really taken. Without that line, a setting that was ignored would still produce a file
	// openvpn accepts, and the row would pass for the wrong reason.
	struct {
		const char *what;
		settings s;
		const char *line;
	} cases[] = {
		{ "tls-crypt-v2, TCP, user and password",
		  { { "openvpncl_tls_btn", "4" }, { "openvpncl_tlsauth", pki("v2client.key") }, { "openvpncl_proto", "tcp-client" },
		    { "openvpncl_upauth", "1" }, { "openvpncl_user", "ann" }, { "openvpncl_pass", "p w\"'" } },
		  "auth-user-pass /tmp/openvpncl/credentials" },
		{ "several remotes, compression, fragment",
		  { { "openvpncl_multirem", "1" }, { "openvpncl_randomsrv", "1" }, { "openvpncl_remoteip2", "vpn.lab.test" },
		    { "openvpncl_remoteport2", "1195" }, { "openvpncl_lzo", "adaptive" }, { "openvpncl_fragment", "1300" },
		    { "openvpncl_mssfix", "1" }, { "openvpncl_mtu", "1400" } },
		  "remote vpn.lab.test 1195" },
		{ "policy routing through the tunnel",
		  { { "openvpncl_route", "192.168.1.10" }, { "openvpncl_spbr", "1" } }, "pull-filter ignore \"redirect-gateway\"" },
		{ "bridged tap", { { "openvpncl_tuntap", "tap" }, { "openvpncl_bridge", "1" }, { "openvpncl_nat", "0" } }, "dev tap1" },
		{ "static key",
		  { { "openvpncl_tls_btn", "2" }, { "openvpncl_static", pki("ta.key") }, { "openvpncl_tlscip", "0" },
		    { "openvpncl_certtype", "0" }, { "openvpncl_config", "ifconfig 10.9.0.2 10.9.0.1\ncipher AES-256-CBC" } },
		  "secret /tmp/openvpncl/static.key" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Needed before each row: otherwise the static key mode, for one, would still carry the
		// tap, bridge and routing settings of the rows before it.
		SetUp();
		set_all(c.s);
		start_openvpn();
		EXPECT_TRUE(has_line(conf(), c.line)) << conf();
		expect_accepted(c.what);
	}
}

// A line past openvpn's 255 bytes would make it refuse the whole file: the
// one remote of a long (legal) host name is left out, the other kept.
TEST_F(OpenvpnClient, RemoteLinePastOpenvpnsLimitIsLeftOutAndTheFileStillParses)
{
	// Three labels of 63 characters, three dots and a last label of 61 make 253, the longest host
	// name DNS allows. With "remote " in front and " 1194" behind, the line comes to 7 + 253 + 5 =
	// 265 bytes, past the 255.
	std::string label(63, 'a'), host = label + "." + label + "." + label + "." + std::string(61, 'b');
	ASSERT_EQ(host.size(), 253u);
	set_all({ { "openvpncl_multirem", "1" }, { "openvpncl_remoteip", host }, { "openvpncl_remoteip2", "10.99.0.2" },
		  { "openvpncl_remoteport2", "1195" } });
	start_openvpn();
	// The name must not appear anywhere, not even cut short to fit with its tail on another line.
	EXPECT_EQ(conf().find(host), std::string::npos);
	EXPECT_NE(conf().find("remote 10.99.0.2 1195\n"), std::string::npos);
	EXPECT_TRUE(fake::logged("is longer than the 255 its daemon reads, left out"));
	expect_accepted("a remote line too long");
}

TEST_F(OpenvpnClient, LinesThatDependOnEachOther)
{
	struct {
		const char *what;
		settings s;
		std::vector<const char *> in, out;
	} cases[] = {
		{ "static key: no client line", { { "openvpncl_tls_btn", "2" }, { "openvpncl_static", pki("ta.key") } },
		  { "secret /tmp/openvpncl/static.key" }, { "client", "ca /tmp/openvpncl/ca.crt" } },
		{ "a remote without its port", { { "openvpncl_multirem", "1" }, { "openvpncl_remoteip2", "10.0.0.2" },
						 { "openvpncl_remoteport2", "1194" }, { "openvpncl_remoteip3", "10.0.0.3" } },
		  { "server-poll-timeout 20", "remote 10.0.0.2 1194" }, { "remote 10.0.0.3 " } },
		{ "obfuscation with its pass phrase", { { "openvpncl_scramble", "obfuscate" }, { "openvpncl_scrmblpw", "s3cret" } },
		  { "disable-dco", "scramble obfuscate s3cret" }, {} },
		{ "another obfuscation mode", { { "openvpncl_scramble", "xormask" }, { "openvpncl_scrmblpw", "s3cret" } },
		  { "scramble xormask" }, { "scramble xormask s3cret" } },
		{ "a remote that is no host", { { "openvpncl_remoteip", "10.0.0.1 1194\nup /bin/sh" } }, {},
		  { "remote 10.0.0.1 1194" } },
		{ "tap through the tunnel", { { "openvpncl_tuntap", "tap" }, { "openvpncl_route", "10.0.0.5" }, { "openvpncl_spbr", "1" } },
		  { "redirect-private def1", "ifconfig-noexec" }, {} },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		set_all(c.s);
		start_openvpn();
		std::string text = conf();
		for (const char *l : c.in)
			EXPECT_TRUE(has_line(text, l)) << l << " missing:\n" << text;
		for (const char *l : c.out)
			EXPECT_FALSE(has_line(text, l)) << l << " present:\n" << text;
	}
}

TEST_F(OpenvpnClient, PolicyLinesBecomeRulesOfTable10)
{
	// A line that is a bare address or network gets "from" in front; one that starts with a
	// selector such as iif or dport is passed on as it stands. Comments, empty lines and carriage
	// returns are dropped. Of the lines given here four become rules: 300 is no address byte, 33
	// is no prefix length, and the line with the semicolon holds words ip does not know.
	set_all({ { "openvpncl_spbr", "1" },
		  { "openvpncl_route", "192.168.1.0/24\niif br1\n192.168.1.300\n10.0.0.0/33\n# a comment\n10.0.0.5 # c\r\n"
				       "\n1.2.3.4 ; touch /tmp/PWNED\ndport 443\r" } });
	start_openvpn();
	EXPECT_EQ(commands_of("ip rule add"),
		  (std::vector<std::string>{ "ip rule add from 192.168.1.0/24 table 10", "ip rule add iif br1 table 10",
					     "ip rule add from 10.0.0.5 table 10", "ip rule add dport 443 table 10" }));
	EXPECT_TRUE(fake::logged("ip rule from 192.168.1.300 has NO valid IP address, not added to table 10"));
	EXPECT_TRUE(fake::logged("ip rule from 10.0.0.0/33 has NO valid IP address, not added to table 10"));
	EXPECT_TRUE(fake::logged("ip rule from 1.2.3.4 ; touch /tmp/PWNED holds a word ip does not take"));
	EXPECT_EQ(read_file("/tmp/openvpncl/policy_ips"), "192.168.1.0/24\niif br1\n10.0.0.5 \ndport 443\n");
	// Table 10 starts over: emptied, then the route for everything else.
	std::vector<std::string> ip = commands_of("ip route");
	ASSERT_GE(ip.size(), 2u);
	// The flush has to come first: after the new route it would remove that route too, and without
	// it routes of an earlier start would remain.
	EXPECT_EQ(ip[0], "ip route flush table 10");
	EXPECT_EQ(ip[1], "ip route add default via 10.99.0.1 table 10") << "kill switch off: the WAN is the default";
}

TEST_F(OpenvpnClient, KillSwitches)
{
	// With spbr 1 the listed sources use table 10, so a prohibit default there stops them when the
	// tunnel's routes are gone, and the other hosts keep the WAN. With 0 and 2 the rule is a
	// general DROP on the WAN interface. In mode 2 table 10 leads the listed sources out through
	// the WAN, so its default stays the WAN gateway.
	struct {
		const char *spbr;
		bool general, prohibit;
	} cases[] = {
		{ "0", true, false },
		{ "1", false, true },	// the prohibit route of table 10 instead
		{ "2", true, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("spbr ") + c.spbr);
		SetUp();
		set_all({ { "openvpncl_killswitch", "1" }, { "openvpncl_spbr", c.spbr }, { "openvpncl_route", "192.168.1.10" } });
		start_openvpn();
		// Comparing the count, not mere presence, also catches a rule inserted twice.
		EXPECT_EQ(commands_of("iptables -I FORWARD -o ixp0 -j DROP").size(), c.general ? 1u : 0u);
		EXPECT_EQ(commands_of("ip route add prohibit default table 10").size(), c.prohibit ? 1u : 0u);
		// The WAN default is expected for mode 2 alone: mode 1 has the prohibit route in its
		// place, and mode 0 uses no table 10.
		EXPECT_EQ(commands_of("ip route add default via 10.99.0.1 table 10").size(), c.prohibit || c.spbr[0] == '0' ? 0u : 1u);
	}
}

// An access point (WAN disabled) lets the listed sources out through its
// LAN bridge, the only way out it has.
TEST_F(OpenvpnClient, EscapeModeOfAnAccessPointMatchesTheBridge)
{
	// The three policy lines cover the three forms a rule can take here: a source address becomes
	// -s, iif becomes -i, and dport becomes --dport with a protocol, which iptables needs before
	// it accepts a port.
	set_all({ { "openvpncl_killswitch", "1" }, { "openvpncl_spbr", "2" }, { "wan_proto", "disabled" },
		  { "lan_ifname", "br0" }, { "openvpncl_route", "192.168.1.10\niif br1\ndport 22" } });
	start_openvpn();
	std::string up = read_file("/tmp/openvpncl/route-up.sh"), down = read_file("/tmp/openvpncl/route-down.sh");
	EXPECT_TRUE(fake::logged("Router is not in Gateway mode"));
	// route-up.sh does not run this rule directly; it echoes it into /tmp/openvpncl_fw.sh. That is
	// why the expected line is an echo command and keeps the blank before the closing quote.
	EXPECT_TRUE(has_line(up, "echo \"iptables -A vpn-pbr -s 192.168.1.10 -j ACCEPT \" >> /tmp/openvpncl_fw.sh"));
	EXPECT_TRUE(has_line(up, "echo \"iptables -A vpn-pbr -i br1 -j ACCEPT \" >> /tmp/openvpncl_fw.sh"));
	EXPECT_TRUE(has_line(up, "echo \"iptables -A vpn-pbr -p udp --dport 22 -j ACCEPT \" >> /tmp/openvpncl_fw.sh"));
	EXPECT_TRUE(has_line(up, "echo \"iptables -I FORWARD -i br0 -o br0 -j vpn-pbr\" >> /tmp/openvpncl_fw.sh")) << up;
	// The down script takes the jump out of FORWARD with the same interfaces the up script used;
	// iptables deletes a rule only when its specification matches.
	EXPECT_TRUE(has_line(down, "iptables -D FORWARD -i br0 -o br0 -j vpn-pbr"));
	EXPECT_TRUE(has_line(down, "iptables -F vpn-pbr"));
	// A gateway: the WAN face, nothing before it.
	nvram_set("wan_proto", "static");
	// Started again without SetUp(), so the script of the access point has to be overwritten. The
	// input interface is now empty, which leaves two blanks between FORWARD and -o in the expected
	// line.
	start_openvpn();
	up = read_file("/tmp/openvpncl/route-up.sh");
	EXPECT_TRUE(has_line(up, "echo \"iptables -I FORWARD  -o ixp0 -j vpn-pbr\" >> /tmp/openvpncl_fw.sh")) << up;
}

TEST_F(OpenvpnClient, CredentialsFile)
{
	// openvpn reads the user from the first line and the password from the second, so blanks and
	// quotes belong to the values and must be written unchanged, without shell escapes.
	set_all({ { "openvpncl_upauth", "1" }, { "openvpncl_user", "ann b" }, { "openvpncl_pass", "p\"w 'x" } });
	start_openvpn();
	EXPECT_EQ(read_file("/tmp/openvpncl/credentials"), "ann b\np\"w 'x\n");
	EXPECT_EQ(file_mode("/tmp/openvpncl/credentials"), 0600u);
	SetUp();
	// A password with a line break would spill onto a third line. It is left out as a whole, the
	// file holds just the user, and the log says so.
	set_all({ { "openvpncl_upauth", "1" }, { "openvpncl_user", "ann" }, { "openvpncl_pass", "pw\nextra" } });
	start_openvpn();
	EXPECT_EQ(read_file("/tmp/openvpncl/credentials"), "ann\n");
	EXPECT_TRUE(fake::logged("the credentials are incomplete"));
}

// route-up.sh run by dash as openvpn runs it, with stand-ins that record
// what they are asked: what the remote pushes reaches resolv.dnsmasq and
// the routes only when it is an address.
TEST_F(OpenvpnClient, TunnelUpScriptTakesOnlyAddressesFromTheRemote)
{
	set_all({ { "openvpncl_route", "192.168.1.10" }, { "openvpncl_spbr", "1" } });
	start_openvpn();
	// Each stub appends its name and arguments to /tmp/calls, so the calls of the script can be
	// searched afterwards. resolv.dnsmasq is given the provider's server beforehand, to see that
	// the script saves it before replacing it.
	ASSERT_EQ(sh("mkdir -p /tmp/stubs && for t in ip iptables nvram logger; do "
		     "printf '#!/bin/sh\\necho %s \"$@\" >> /tmp/calls\\n' $t > /tmp/stubs/$t; chmod +x /tmp/stubs/$t; done && "
		     "echo 'nameserver 10.99.0.1' > /tmp/resolv.dnsmasq"),
		  0);
	// The single quotes keep the shell that sets up the environment from expanding $(touch ...)
	// itself: if /tmp/PWNED appears, route-up.sh ran it. Of the three pushed options just the
	// first is a plain address; the other two carry a command substitution and a second command.
	int rc = sh("cd /tmp && env PATH=/tmp/stubs:$PATH dev=tun1 ifconfig_local=10.8.0.2 ifconfig_netmask=255.255.255.0 "
		    "route_vpn_gateway=10.8.0.1 'foreign_option_1=dhcp-option DNS 10.8.0.1' "
		    "'foreign_option_2=dhcp-option DNS $(touch /tmp/PWNED)' 'foreign_option_3=dhcp-option DNS 1.2.3.4;reboot' "
		    "sh /tmp/openvpncl/route-up.sh");
	EXPECT_EQ(rc, 0);
	EXPECT_FALSE(f_exists("/tmp/PWNED"));
	std::string calls = read_file("/tmp/calls");
	// The pushed name server gets a host route through the tunnel, so queries to it do not leave
	// by another way.
	EXPECT_TRUE(has_line(calls, "ip route add 10.8.0.1 via 10.8.0.1 dev tun1")) << calls;
	EXPECT_EQ(calls.find("reboot"), std::string::npos) << calls;
	// One address is stored, though three options were pushed: the other two were refused.
	EXPECT_TRUE(has_line(calls, "nvram set openvpn_get_dns=10.8.0.1 ")) << calls;
	EXPECT_TRUE(has_line(calls, "ip route add 0.0.0.0/1 via 10.8.0.1 table 10")) << calls;
	EXPECT_TRUE(has_line(calls, "iptables -I POSTROUTING -t nat -o tun1 -j MASQUERADE")) << calls;
	// The tunnel's server replaces the provider's, which is kept in resolv.dnsmasq_isp.
	EXPECT_EQ(read_file("/tmp/resolv.dnsmasq"), "nameserver 10.8.0.1\n");
	EXPECT_EQ(read_file("/tmp/resolv.dnsmasq_isp"), "nameserver 10.99.0.1\n");
}

TEST_F(OpenvpnClient, SplitDnsRedirectsEachPolicySource)
{
	// Two kinds of policy line, an address and an interface, and two WAN name servers, of which
	// the rules below use the first.
	set_all({ { "openvpncl_route", "192.168.1.10\niif br1" }, { "openvpncl_spbr", "2" }, { "openvpncl_splitdns", "1" },
		  { "wan_dns", "9.9.9.9 1.1.1.1" } });
	start_openvpn();
	// Unlike in the test above, the nvram stub has to answer, because the script asks for settings
	// while it runs. The key is its second argument, after "get"; an unknown key gets no output
	// and result 0.
	ASSERT_EQ(sh("mkdir -p /tmp/stubs && for t in ip iptables logger; do "
		     "printf '#!/bin/sh\\necho %s \"$@\" >> /tmp/calls\\n' $t > /tmp/stubs/$t; chmod +x /tmp/stubs/$t; done && "
		     "printf '#!/bin/sh\\n[ \"$2\" = openvpncl_spbr ] && echo 2; [ \"$2\" = openvpncl_splitdns ] && echo 1; "
		     "[ \"$2\" = wan_dns ] && echo \"9.9.9.9 1.1.1.1\"; exit 0\\n' > /tmp/stubs/nvram; chmod +x /tmp/stubs/nvram; "
		     ": > /tmp/resolv.dnsmasq"),
		  0);
	sh("cd /tmp && env PATH=/tmp/stubs:$PATH dev=tun1 route_vpn_gateway=10.8.0.1 "
	   "'foreign_option_1=dhcp-option DNS 10.8.0.1' sh /tmp/openvpncl/route-up.sh");
	std::string fw = read_file("/tmp/openvpncl_fw.sh"), del = read_file("/tmp/OVPNDEL");
	// The address becomes -s and "iif br1" becomes -i br1. DNS runs over both UDP and TCP, so the
	// checks take one protocol from each source.
	EXPECT_TRUE(has_line(fw, "iptables -t nat -I PREROUTING -p udp -s 192.168.1.10 --dport 53 -j DNAT --to 9.9.9.9")) << fw;
	EXPECT_TRUE(has_line(fw, "iptables -t nat -I PREROUTING -p tcp -i br1 --dport 53 -j DNAT --to 9.9.9.9")) << fw;
	// /tmp/OVPNDEL collects the matching deletions: the same rule with -D in place of -I.
	EXPECT_TRUE(has_line(del, "iptables -t nat -D PREROUTING -p udp -s 192.168.1.10 --dport 53 -j DNAT --to 9.9.9.9")) << del;
}

TEST_F(OpenvpnClient, StopWithoutADaemonChangesNothing)
{
	start_openvpn();
	// Drops what the start recorded, so that the empty lists below speak for the stop calls alone.
	fake::reset();
	nvram_set("openvpn_get_dns", "10.8.0.1");
	stop_openvpn_wandone();
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_EQ(nvram_safe_get("openvpn_get_dns"), "10.8.0.1") << "the WAN restart keeps the tunnel's DNS";
	// The full stop forgets the tunnel's DNS even with no daemon running, but it issues no
	// commands and leaves the configuration in place.
	stop_openvpn();
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_TRUE(f_exists(conf_path));
	EXPECT_FALSE(nvram_exists("openvpn_get_dns"));
}

TEST_F(OpenvpnClient, StopEndsTheDaemonAndUndoesTheKillSwitch)
{
	start_openvpn();
	// A copy of sleep under the name openvpn gives pidof a process to find. It ends by itself
	// after 30 seconds if the test fails to stop it.
	ASSERT_EQ(sh("mkdir -p /tmp/bin && cp /bin/sleep /tmp/bin/openvpn && (/tmp/bin/openvpn 30 &)"), 0);
	// Waits up to 50 * 20 ms = 1 second for the background process to show up; stopping earlier
	// would take the path without a daemon.
	for (int i = 0; i < 50 && sh_line("pidof openvpn").empty(); i++)
		usleep(20000);
	fake::reset();
	// Set again after the reset, as in SetUp(), so that the loop deleting table 10's rules comes
	// to an end.
	fake::script("ip", 1);
	stop_openvpn();
	EXPECT_TRUE(sh_line("pidof openvpn").empty());
	EXPECT_FALSE(f_exists(conf_path));
	EXPECT_FALSE(f_exists("/tmp/openvpncl/client.key"));
	EXPECT_EQ(commands_of("ip route flush table 10").size(), 1u);
	// The kill switch is off in this test, and its DROP rule is deleted all the same: the stop
	// does not rely on the current setting, which may have changed since the start.
	EXPECT_EQ(commands_of("iptables -D FORWARD -o ixp0 -j DROP").size(), 1u);
	EXPECT_EQ(commands_of("/usr/bin/controlovpnwdog.sh 0").size(), 1u);
}

} // namespace
