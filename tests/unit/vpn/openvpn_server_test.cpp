// The OpenVPN server's working directory: configuration, keys, the user
// check and the tunnel scripts, each configuration fed to the real openvpn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/peers.h"

namespace {

// Starts and stops the server from nvram settings and examines its working directory /tmp/openvpn:
// the configuration, the key files with their modes, the password check and the scripts for tunnel
// up and down. Configurations go to the real openvpn for acceptance, and the password check is
// really run by a shell; the tunnel scripts are compared as text. The launch itself is looked up
// among the recorded commands. Settings and files persist between cases, so loops call SetUp()
// again, and those that ask whether the server was launched reset the fakes as well.
const char conf_path[] = "/tmp/openvpn/openvpn.conf";

class OpenvpnServer : public ::testing::Test {
protected:
	// Restores the defaults and a complete set of TLS server keys, then removes the files of an
	// earlier run. It does not reset the recorded commands and log lines; a loop that looks for
	// the absence of a launch has to do that itself.
	void SetUp() override
	{
		defaults_store();
		sh("rm -rf /tmp/openvpn /tmp/openvpnserver /tmp/openvpnsrv_fw.sh");
		set_all({ { "openvpn_enable", "1" },
			  { "openvpn_ca", pki("ca.crt") },
			  { "openvpn_crt", pki("server.crt") },
			  { "openvpn_key", pki("server.key") },
			  { "openvpn_tlsauth", pki("ta.key") },
			  { "wan_ifname", "ixp0" } });
	}
	static std::string conf() { return read_file(conf_path); }
	static bool launched()
	{
		// The server is started through the link /tmp/openvpnserver, not by the program's own
		// path, so a client's launch does not match.
		return !commands_of("/tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon").empty();
	}
	static void expect_accepted(const char *what)
	{
		std::string why;
		EXPECT_TRUE(openvpn_accepts(conf_path, &why)) << what << ":\n" << conf() << "\nopenvpn said:\n" << why;
	}
};

TEST_F(OpenvpnServer, TlsServerWholeFileAcceptedByOpenvpn)
{
	set_all({ { "openvpn_crl", pki("crl.pem") }, { "openvpn_config", "push \"dhcp-option DNS 192.168.1.1\"" } });
	start_openvpnserver();
	// The whole text is compared because the order matters too: the user's own block comes last,
	// after everything generated from the settings. The pool address and mask, port and ciphers
	// are the defaults, and tls-auth has direction 0 against the client's 1.
	EXPECT_EQ(conf(), "ca /tmp/openvpn/ca.crt\n"
			  "cert /tmp/openvpn/cert.pem\n"
			  "key /tmp/openvpn/key.pem\n"
			  "keepalive 10 120\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpnd.pid\n"
			  "management 127.0.0.1 14\nmanagement-log-cache 100\ntopology subnet\nscript-security 2\n"
			  "port 1194\nproto udp\n"
			  "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n"
			  "client-connect /tmp/openvpn/clcon.sh\nclient-disconnect /tmp/openvpn/cldiscon.sh\n"
			  "client-config-dir /tmp/openvpn/ccd\n"
			  "tls-server\n"
			  "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400\n"
			  "fast-io\n"
			  "mtu-disc yes\n"
			  "server 10.8.0.0 255.255.255.0\ndev tun2\n"
			  "tls-auth /tmp/openvpn/ta.key 0\n"
			  "dh none\necdh-curve secp384r1\n"
			  "route-up /tmp/openvpn/route-up.sh\nroute-pre-down /tmp/openvpn/route-down.sh\n"
			  "crl-verify /tmp/openvpn/ca.crl\n"
			  "push \"dhcp-option DNS 192.168.1.1\"\n");
	EXPECT_TRUE(launched());
	// The link runs the ordinary openvpn program under a second name. Stopping looks for a process
	// of that name, so server and client can be told apart.
	EXPECT_EQ(readlink_text("/tmp/openvpnserver"), "/usr/sbin/openvpn");
	expect_accepted("TLS server");
}

// Each mode and option set that changes the file, through the real openvpn.
TEST_F(OpenvpnServer, EveryModeIsAcceptedByOpenvpn)
{
	struct {
		const char *what;
		settings s;
		const char *line;	// a line the file must hold
	} cases[] = {
		{ "tls-crypt", { { "openvpn_tls_btn", "1" } }, "tls-crypt /tmp/openvpn/ta.key" },
		{ "tls-crypt-v2", { { "openvpn_tls_btn", "4" }, { "openvpn_tlsauth", pki("v2server.key") } },
		  "tls-crypt-v2 /tmp/openvpn/ta.key" },
		{ "DH file", { { "openvpn_dh_btn", "0" }, { "openvpn_dh", pki("dh.pem") } }, "dh /tmp/openvpn/dh.pem" },
		{ "TCP, compression, redirect", { { "openvpn_proto", "tcp-server" }, { "openvpn_lzo", "compress lz4-v2" },
						  { "openvpn_redirgate", "1" }, { "openvpn_dupcn", "1" }, { "openvpn_cl2cl", "1" } },
		  "push \"redirect-gateway def1\"" },
		{ "LAN route, MTU, fragment", { { "openvpn_redirgate", "2" }, { "openvpn_mtu", "1400" }, { "openvpn_fragment", "1300" },
						 { "openvpn_mssfix", "1" }, { "openvpn_cipher", "AES-256-CBC" }, { "openvpn_auth", "SHA256" },
						 { "openvpn_tlscip", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384" } },
		  "push \"route 192.168.1.0 255.255.255.0 vpn_gateway\"" },
		{ "IPv6 pool", { { "ipv6_enable", "1" }, { "openvpn_v6netmask", "fd00:8::/64" }, { "openvpn_redirgate", "1" } },
		  "server-ipv6 fd00:8::/64" },
		{ "bridged pool", { { "openvpn_tuntap", "tap" }, { "openvpn_gateway", "192.168.1.1" }, { "openvpn_mask", "255.255.255.0" },
				    { "openvpn_startip", "192.168.1.200" }, { "openvpn_endip", "192.168.1.220" } },
		  "server-bridge 192.168.1.1 255.255.255.0 192.168.1.200 192.168.1.220" },
		{ "bridged, addresses from the LAN", { { "openvpn_tuntap", "tap" }, { "openvpn_proxy", "1" } }, "server-bridge nogw" },
		{ "user/password check", { { "openvpn_enuserpass", "1" }, { "openvpn_userpassnum", "1" }, { "openvpn_userpass", "ann=pw" } },
		  "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env" },
		// Static-key mode is point to point: its options are the user's.
		{ "static key", { { "openvpn_tls_btn", "2" }, { "openvpn_static", pki("ta.key") }, { "openvpn_switch", "0" },
				  { "openvpn_config", "dev tun2\nifconfig 10.9.0.1 10.9.0.2\ncipher AES-256-CBC" } },
		  "secret /tmp/openvpn/static.key" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Puts back the settings a previous row changed, such as the tap device or the TLS mode,
		// which would otherwise change the lines of this one.
		SetUp();
		set_all(c.s);
		start_openvpnserver();
		EXPECT_TRUE(has_line(conf(), c.line)) << conf();
		expect_accepted(c.what);
	}
}

TEST_F(OpenvpnServer, LinesThatDependOnEachOther)
{
	// These rows show one setting deciding about the lines of another. fragment and fast-io belong
	// to UDP, so with TCP they are left out even when set, and tcp-nodelay appears. Static key
	// mode with an empty key falls back to the certificate lines. A PKCS#12 bundle replaces the
	// separate ca line, and auth none drops tls-server. A LAN address that is no dotted address
	// yields no pushed route.
	struct {
		const char *what;
		settings s;
		std::vector<const char *> in, out;
	} cases[] = {
		{ "the second data cipher alone", { { "openvpn_dc1", "" }, { "openvpn_dc2", "AES-256-GCM" }, { "openvpn_dc3", "" } },
		  { "data-ciphers :AES-256-GCM" }, {} },
		{ "TCP takes no fragment", { { "openvpn_proto", "tcp-server" }, { "openvpn_fragment", "1400" }, { "openvpn_mssfix", "1" } },
		  { "tcp-nodelay", "mtu-disc yes" }, { "fast-io", "fragment 1400", "mssfix" } },
		{ "static key mode without a key", { { "openvpn_tls_btn", "2" }, { "openvpn_static", "" } },
		  { "ca /tmp/openvpn/ca.crt", "cert /tmp/openvpn/cert.pem", "key /tmp/openvpn/key.pem" },
		  { "secret /tmp/openvpn/static.key" } },
		{ "PKCS#12", { { "openvpn_pkcs", "1" }, { "openvpn_pkcs12", "MIIB" } }, { "pkcs12 /tmp/openvpn/cert.p12" },
		  { "ca /tmp/openvpn/ca.crt" } },
		{ "auth none: no TLS server", { { "openvpn_auth", "none" } }, { "auth none" }, { "tls-server" } },
		{ "a LAN address without a dot", { { "openvpn_redirgate", "2" }, { "lan_ipaddr", "gateway" } }, {},
		  { "push \"route" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		set_all(c.s);
		start_openvpnserver();
		std::string text = conf();
		// The whole text is printed when a line is missing, since the cause often lies in a
		// neighbouring line.
		for (const char *l : c.in)
			EXPECT_TRUE(has_line(text, l)) << l << " missing:\n" << text;
		for (const char *l : c.out)
			EXPECT_FALSE(has_line(text, l)) << l << " present:\n" << text;
	}
}

TEST_F(OpenvpnServer, SwitchOffLeavesKeyLinesAndTheUsersBlock)
{
	// With the switch off, none of the generated options appear: the file is the three key lines
	// followed by the user's text. That text has no newline at its end, so one is added.
	set_all({ { "openvpn_switch", "0" }, { "openvpn_config", "port 1195\n# mine" } });
	start_openvpnserver();
	EXPECT_EQ(conf(), "ca /tmp/openvpn/ca.crt\ncert /tmp/openvpn/cert.pem\nkey /tmp/openvpn/key.pem\nport 1195\n# mine\n");
}

TEST_F(OpenvpnServer, NotPemIsRefusedAndTheServerStaysOff)
{
	// One row for each kind of PEM text: certificate, private key and TLS key. Whichever of them
	// is wrong, the start ends before the configuration is written and before the launch.
	for (const char *key : { "openvpn_ca", "openvpn_key", "openvpn_tlsauth" }) {
		SCOPED_TRACE(key);
		SetUp();
		// Without this the log line and commands of the previous key would still be on record.
		fake::reset();
		// A certificate's text where a key belongs is not PEM of its kind either.
		nvram_set(key, std::string(key) == "openvpn_key" ? pki("ca.crt") : "MIIB not a certificate\n");
		start_openvpnserver();
		EXPECT_FALSE(launched());
		EXPECT_FALSE(f_exists(conf_path));
		EXPECT_TRUE(fake::logged(std::string(key) + " is not PEM text of its kind")) << key;
	}
}

TEST_F(OpenvpnServer, SecretsAre0600AndNeverOnACommandLineOrInTheLog)
{
	// A static key is stored although the mode does not use it, because its file is written all
	// the same and needs the same protection.
	set_all({ { "openvpn_static", pki("ta.key") },
		  { "openvpn_enuserpass", "1" },
		  { "openvpn_userpassnum", "1" },
		  { "openvpn_userpass", "ann=Very$ecret" } });
	start_openvpnserver();
	for (const char *f : { "/tmp/openvpn/key.pem", "/tmp/openvpn/ta.key", "/tmp/openvpn/static.key",
			       "/tmp/openvpn/cert.p12", "/tmp/openvpn/openvpn-auth", conf_path })
		EXPECT_EQ(file_mode(f), 0600u) << f;
	// The directory is closed to other users as well, which covers any file inside whose own mode
	// is wider.
	EXPECT_EQ(file_mode("/tmp/openvpn"), 0700u);
	EXPECT_EQ(read_file("/tmp/openvpn/key.pem"), pki("server.key"));
	// Forty characters from further inside the PEM text stand for the key. Searching for the whole
	// text, which spans many lines, would miss a command line that holds just a part of it.
	std::string key_body = pki("server.key").substr(30, 40);
	// Arguments of a running program can be read by other users through the process list, so
	// neither the password nor the key may appear in one.
	for (const std::string &l : fake::command_lines()) {
		EXPECT_EQ(l.find("Very$ecret"), std::string::npos) << l;
		EXPECT_EQ(l.find(key_body), std::string::npos) << l;
	}
	for (const std::string &l : fake::log_lines())
		EXPECT_EQ(l.find("Very$ecret"), std::string::npos) << l;
}

// The pairs' file, and the check openvpn runs with the client's user name
// and password in its environment.
TEST_F(OpenvpnServer, UserPasswordCheck)
{
	// An item is split at its first "=", so "ann=p=w" is user ann with password "p=w". The count
	// of 4 takes ann, bob, "=nouser" and "carl="; dora and eve lie beyond it. An incomplete item
	// still uses up a place in the count.
	set_all({ { "openvpn_enuserpass", "1" },
		  { "openvpn_userpassnum", "4" },
		  { "openvpn_userpass", "ann=p=w bob=100 =nouser carl= dora=x eve=y" } });
	start_openvpnserver();
	// Four items taken, the two without a user or password left out.
	EXPECT_EQ(read_file("/tmp/openvpn/openvpn-auth"), "ann p=w\nbob 100\n");
	// The script must be executable, as openvpn starts it by its path.
	EXPECT_EQ(file_mode("/tmp/openvpn/quickAuth.sh"), 0700u);
	// Result 0 lets the client in and anything else refuses it. The comparison must be an exact
	// match of text, for the user and for the password: no pattern, no prefix, no number, and no
	// difference in case or blanks overlooked.
	struct {
		const char *user, *pass;
		int status;
	} cases[] = {
		{ "ann", "p=w", 0 },
		{ "ann", "p=W", 1 },
		{ "ann", "p=w ", 1 },
		{ "an", "p=w", 1 },		 // a prefix of a user is not that user
		{ "ann p=w", "", 1 },		 // a user that holds the line
		{ "bob", "1e2", 1 },		 // the same number, another text
		{ "bob", "100", 0 },
		{ "*", "100", 1 },
		{ "dora", "x", 1 },		 // past the count
		{ "carl", "", 1 },
		{ "$(touch /tmp/PWNED)", "x", 1 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.user) + " / " + c.pass);
		// This is how openvpn hands over the values when the script is registered with via-env.
		// They arrive unquoted and unchecked, so the script has to treat them purely as data.
		setenv("username", c.user, 1);
		setenv("password", c.pass, 1);
		EXPECT_EQ(sh("/tmp/openvpn/quickAuth.sh"), c.status);
	}
	unsetenv("username");
	unsetenv("password");
	// The user name with the command substitution was compared as text and not run.
	EXPECT_FALSE(f_exists("/tmp/PWNED"));
}

TEST_F(OpenvpnServer, ThreePairsWithACountOfTwo)
{
	// With no faulty items the limit shows plainly: two pairs are written and c=3 is ignored.
	set_all({ { "openvpn_enuserpass", "1" }, { "openvpn_userpassnum", "2" }, { "openvpn_userpass", "a=1 b=2 c=3" } });
	start_openvpnserver();
	EXPECT_EQ(read_file("/tmp/openvpn/openvpn-auth"), "a 1\nb 2\n");
}

TEST_F(OpenvpnServer, TunnelScriptsOfARoutedServerWithNat)
{
	// Each option adds its own block: openvpn_fw the DROP rules for new connections, openvpn_mit
	// the raw table rule, openvpn_allowcnwan and openvpn_allowcnlan the MASQUERADE rules towards
	// ixp0 and the bridges. With IPv6 on, the latter two have an ip6tables twin for fd00:8::/64.
	set_all({ { "openvpn_allowcnwan", "1" }, { "openvpn_allowcnlan", "1" }, { "openvpn_fw", "1" }, { "openvpn_mit", "1" },
		  { "ipv6_enable", "1" }, { "openvpn_v6netmask", "fd00:8::/64" } });
	start_openvpnserver();
	// The here-document's EOF is unquoted, so $dev and the ifconfig values are replaced while
	// route-up.sh runs with openvpn's environment; the firewall script it writes holds the real
	// names and can be run later without that environment. The -D before a rule removes a copy
	// from an earlier run, so that running the script twice does not leave two, and its error is
	// silenced because at first there is none.
	EXPECT_EQ(read_file("/tmp/openvpn/route-up.sh"),
		  "#!/bin/sh\n"
		  "nvram set dnsmasq_addifvpn=$dev\nservice dnsmasq restart\n"
		  "cat << EOF > /tmp/openvpnsrv_fw.sh\n#!/bin/sh\n"
		  "iptables -I INPUT -i $dev -m state --state NEW -j DROP\n"
		  "iptables -I FORWARD -i $dev -m state --state NEW -j DROP\n"
		  "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n"
		  "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n"
		  "iptables -t nat -D POSTROUTING -s 10.8.0.0/255.255.255.0 -o ixp0 -j MASQUERADE >/dev/null 2>&1\n"
		  "iptables -t nat -A POSTROUTING -s 10.8.0.0/255.255.255.0 -o ixp0 -j MASQUERADE\n"
		  "ip6tables -t nat -D POSTROUTING -s fd00:8::/64 -o ixp0 -j MASQUERADE >/dev/null 2>&1\n"
		  "ip6tables -t nat -A POSTROUTING -s fd00:8::/64 -o ixp0 -j MASQUERADE\n"
		  "iptables -t nat -D POSTROUTING -o br+ -s 10.8.0.0/255.255.255.0 -j MASQUERADE >/dev/null 2>&1\n"
		  "iptables -t nat -A POSTROUTING -o br+ -s 10.8.0.0/255.255.255.0 -j MASQUERADE\n"
		  "ip6tables -t nat -D POSTROUTING -o br+ -s fd00:8::/64 -j MASQUERADE >/dev/null 2>&1\n"
		  "ip6tables -t nat -A POSTROUTING -o br+ -s fd00:8::/64 -j MASQUERADE\n"
		  "EOF\nchmod +x /tmp/openvpnsrv_fw.sh\n/tmp/openvpnsrv_fw.sh\nexit 0\n");
	// Mirrors the up script: what was inserted is deleted with the same specification, and dnsmasq
	// forgets the tunnel device. The final exit 0 reports success even when a deletion finds no
	// rule.
	EXPECT_EQ(read_file("/tmp/openvpn/route-down.sh"),
		  "#!/bin/sh\n"
		  "iptables -D INPUT -i $dev -m state --state NEW -j DROP\n"
		  "iptables -D FORWARD -i $dev -m state --state NEW -j DROP\n"
		  "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n"
		  "iptables -t nat -D POSTROUTING -s 10.8.0.0/255.255.255.0 -o ixp0 -j MASQUERADE\n"
		  "ip6tables -t nat -D POSTROUTING -s fd00:8::/64 -o ixp0 -j MASQUERADE >/dev/null 2>&1\n"
		  "iptables -t nat -D POSTROUTING -o br+ -s 10.8.0.0/255.255.255.0 -j MASQUERADE\n"
		  "ip6tables -t nat -D POSTROUTING -o br+ -s fd00:8::/64 -j MASQUERADE >/dev/null 2>&1\n"
		  "nvram unset dnsmasq_addifvpn\nservice dnsmasq restart\n"
		  "exit 0\n");
	EXPECT_EQ(file_mode("/tmp/openvpn/route-up.sh"), 0700u);
}

TEST_F(OpenvpnServer, TunnelScriptsOfABridgedServer)
{
	// A tap device joins the LAN bridge, so filtering is done by ebtables on the bridge and not by
	// iptables.
	set_all({ { "openvpn_tuntap", "tap" }, { "openvpn_blockmulticast", "1" }, { "openvpn_dhcpbl", "1" } });
	start_openvpnserver();
	std::string up = read_file("/tmp/openvpn/route-up.sh"), down = read_file("/tmp/openvpn/route-down.sh");
	// rfind with position 0 tests for the start of the text. The device has to be in the bridge
	// and up before the rules are written.
	EXPECT_EQ(up.rfind("#!/bin/sh\nbrctl addif br0 tap2\nifconfig tap2 0.0.0.0 up\ncat << EOF", 0), 0u) << up;
	EXPECT_TRUE(has_line(up, "ebtables -t nat -I POSTROUTING -o $dev --pkttype-type multicast -j DROP"));
	// Ports 67 and 68 are those of DHCP. Dropping them keeps the clients from taking leases across
	// the tunnel, or from offering them to the other side.
	EXPECT_TRUE(has_line(up, "ebtables -t nat -I PREROUTING -i $dev -p ipv4 --ip-proto udp --ip-sport 67:68 "
				 "--ip-dport 67:68 -j DROP"));
	EXPECT_TRUE(has_line(down, "brctl delif br0 $dev"));
	EXPECT_TRUE(has_line(down, "ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP"));
	// The bridged tunnel has no network of its own for dnsmasq to listen on, so the routed
	// server's dnsmasq lines are absent.
	EXPECT_EQ(up.find("dnsmasq"), std::string::npos);
}

// A value the shell or iptables would read as more than an address never
// reaches the scripts: the rules that need it are left out.
TEST_F(OpenvpnServer, ABadPoolLeavesItsRulesOut)
{
	// openvpn_allowcnwan asks for the MASQUERADE rules, which need the pool's network. With this
	// text in its place they are left out as a whole, not written with a part of the value.
	set_all({ { "openvpn_allowcnwan", "1" }, { "openvpn_net", "10.8.0.0 -j ACCEPT; touch /tmp/PWNED" } });
	start_openvpnserver();
	std::string up = read_file("/tmp/openvpn/route-up.sh");
	EXPECT_EQ(up.find("PWNED"), std::string::npos) << up;
	EXPECT_EQ(up.find("MASQUERADE"), std::string::npos) << up;
	// The log names the setting, so a user can find why the rules are missing.
	EXPECT_TRUE(fake::logged("openvpn_net"));
	EXPECT_FALSE(has_line(conf(), "server 10.8.0.0 -j ACCEPT; touch /tmp/PWNED 255.255.255.0"));
}

TEST_F(OpenvpnServer, ConnectHooksAndDefaultClientConfigAreTheUsers)
{
	// The text is stored with its quotes and $common_name unexpanded, because openvpn supplies
	// that variable when the hook runs for a client.
	set_all({ { "openvpn_clcon", "logger in \"$common_name\"" }, { "openvpn_ccddef", "push \"route 10.1.0.0 255.255.0.0\"" } });
	start_openvpnserver();
	EXPECT_EQ(read_file("/tmp/openvpn/clcon.sh"), "#!/bin/sh\nlogger in \"$common_name\"\n");
	// An empty setting still gives a valid script, because the configuration refers to cldiscon.sh
	// in any case.
	EXPECT_EQ(read_file("/tmp/openvpn/cldiscon.sh"), "#!/bin/sh\n\n");
	EXPECT_EQ(file_mode("/tmp/openvpn/clcon.sh"), 0700u);
	// DEFAULT is read by openvpn as configuration, not run, so it gets neither a "#!" line nor an
	// added newline.
	EXPECT_EQ(read_file("/tmp/openvpn/ccd/DEFAULT"), "push \"route 10.1.0.0 255.255.0.0\"");
}

TEST_F(OpenvpnServer, DisabledDoesNothing)
{
	nvram_set("openvpn_enable", "0");
	start_openvpnserver();
	// The start returns before its first command and before it creates the directory.
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_FALSE(f_exists("/tmp/openvpn"));
}

// A process named openvpnserver stands for the daemon.
TEST_F(OpenvpnServer, StopEndsTheDaemonAndRemovesWhatTheStartWrote)
{
	start_openvpnserver();
	// Without a running process the stop has nothing to undo and leaves the directory alone.
	stop_openvpnserver();
	EXPECT_TRUE(f_exists(conf_path)) << "nothing ran: the files stay";

	// Named like the link the server is started through, since the stop looks for that name. The
	// sleep ends by itself after 30 seconds should the stop fail.
	ASSERT_EQ(sh("mkdir -p /tmp/bin && cp /bin/sleep /tmp/bin/openvpnserver && (/tmp/bin/openvpnserver 30 &)"), 0);
	for (int i = 0; i < 50 && !sh_line("pidof openvpnserver").size(); i++)
		usleep(20000);
	// Makes sure a process is really there; otherwise the check after the stop would hold without
	// anything having been stopped.
	ASSERT_FALSE(sh_line("pidof openvpnserver").empty());
	stop_openvpnserver();
	EXPECT_TRUE(sh_line("pidof openvpnserver").empty());
	for (const char *f : { conf_path, "/tmp/openvpn/key.pem", "/tmp/openvpn/ca.crt", "/tmp/openvpn/route-up.sh",
			       "/tmp/openvpn/ccd/DEFAULT" })
		EXPECT_FALSE(f_exists(f)) << f;
	// The connect hook is not among the files the stop removes; the next start writes it anew.
	EXPECT_TRUE(f_exists("/tmp/openvpn/clcon.sh"));
}

TEST_F(OpenvpnServer, SystemAndWanServicesEachActForTheirMode)
{
	// openvpn_onwan picks which of the two services starts the server: 0 the system one, 1 the WAN
	// one. The rows cover all four pairs, so exactly one service acts for each value and the
	// server is not started twice.
	struct {
		const char *onwan;
		int (*op)();
		bool starts;
	} cases[] = {
		{ "0", start_openvpnserversys, true },
		{ "0", start_openvpnserverwan, false },
		{ "1", start_openvpnserversys, false },
		{ "1", start_openvpnserverwan, true },
	};
	for (const auto &c : cases) {
		SetUp();
		// A launch recorded in an earlier row would make launched() true for a service that did
		// nothing.
		fake::reset();
		nvram_set("openvpn_onwan", c.onwan);
		c.op();
		EXPECT_EQ(launched(), c.starts) << "onwan " << c.onwan;
	}
}

TEST_F(OpenvpnServer, KernelCryptoEngineOnRequest)
{
	nvram_set("use_crypto", "1");
	start_openvpnserver();
	// The module is loaded once, and the engine option is appended to the usual command line.
	EXPECT_EQ(commands_of("insmod cryptodev").size(), 1u);
	EXPECT_EQ(commands_of("/tmp/openvpnserver ").back(),
		  "/tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon --engine devcrypto");
}

} // namespace
