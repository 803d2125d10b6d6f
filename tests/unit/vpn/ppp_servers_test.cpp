// The PPTP and PPPoE servers: pppd's options through pppd's own parser,
// the secrets and RADIUS files, the link scripts run by the shell, the
// session list and peer account of the main routines, and the relay.
#include <gtest/gtest.h>

#include <sstream>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/peers.h"
#include "wan/wanlib.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

namespace {

// The plugins do not load here.
const char *const firmware_only[] = { "plugin", "radius-config-file" };

// pppd's parser on the file without those lines; *left gets them.  A
// session's options are proven with a real session in the kernel lab.
bool stock_pppd_accepts(const std::string &path, std::string *why, std::string *left)
{
	// Lines whose first word is in firmware_only go to *left and the rest to a copy that pppd
	// parses. *left is appended to and not cleared, so callers pass an empty string; an empty
	// *left afterwards proves that pppd saw the whole file.
	std::istringstream in(read_file(path));
	std::string kept;
	for (std::string l; std::getline(in, l);) {
		// A line without a blank makes find return npos, and substr then takes the whole line, so
		// "lock" is compared as "lock" and "plugin radius.so" as "plugin".
		std::string word = l.substr(0, l.find(' '));
		bool firmware = false;
		for (const char *w : firmware_only)
			firmware |= word == w;
		(firmware ? *left : kept) += l + "\n";
	}
	// The dry run looks for a secret of the peer when "auth" holds, after
	// the whole file parsed: there is no peer here.
	write_file("/tmp/stock.options", kept + "noauth\n");
	return pppd_accepts("/tmp/stock.options", why);
}

// Calls an applet's main routine inside the test process. The arguments are taken by value, so
// argv points at writable copies that live until the call returns.
int run_main(int (*main)(int, char **), std::vector<std::string> args)
{
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	// The closing null is what a real argv ends with; args.size() leaves it out, so argc stays the
	// count of true arguments.
	argv.push_back(nullptr);
	return main(int(args.size()), argv.data());
}

// Each test starts with the PPTP server enabled on br0, one DNS server learnt from the WAN, no
// recorded commands and none of the files an earlier test left in /tmp.
class PptpServer : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The defaults go in before set_all, or they would overwrite the settings this fixture and
		// its tests depend on.
		defaults_store();
		fake::reset();
		sh("rm -rf /tmp/pptpd /tmp/pptp_connected /tmp/pptp_peer.db /tmp/calls /tmp/PWNED");
		set_all({ { "pptpd_enable", "1" }, { "lan_ifname", "br0" }, { "wan_get_dns", "10.99.0.1" } });
	}
};

TEST_F(PptpServer, OptionsWholeFileAndPppdsParser)
{
	set_all({ { "wan_wins", "10.0.0.9" }, { "pptpd_wins2", "10.0.0.10" }, { "dnsmasq_enable", "1" }, { "pptpd_dns2", "9.9.9.9" },
		  { "ipv6_enable", "1" } });
	start_pptpd();
	std::string options = read_file("/tmp/pptpd/options.pptpd");
	// The comparison covers the whole text, so an added, dropped or moved option fails here, even
	// one that pppd would accept.
	EXPECT_EQ(options, "lock\nname *\nnobsdcomp\nnodeflate\nauth\nrefuse-pap\nrefuse-eap\nrefuse-chap\nrefuse-mschap\n"
			   "require-mschap-v2\nrequire-mppe-128\n"
			   "debug\nlogfd 2\nchapms-strip-domain\nip-up-script /tmp/pptpd/ip-up\n"
			   "ip-down-script /tmp/pptpd/ip-down\nproxyarp\nipcp-accept-local\nipcp-accept-remote\nlcp-echo-failure 15\n"
			   "lcp-echo-interval 4\nlcp-echo-adaptive\nmtu 1436\nmru 1436\n"
			   "ms-wins 10.0.0.9\nms-wins 10.0.0.10\n"
			   "ms-dns 192.168.1.1\nms-dns 9.9.9.9\n"
			   "+ipv6\n");
	std::string why, left;
	EXPECT_TRUE(stock_pppd_accepts("/tmp/pptpd/options.pptpd", &why, &left)) << why;
	// RADIUS is off, so no plugin line was held back and the parser's verdict covers the complete
	// file.
	EXPECT_EQ(left, "");
	EXPECT_EQ(read_file("/tmp/pptpd/pptpd.conf"), "connections 64\nlocalip 192.168.2.1\nremoteip 192.168.2.2-14\n");
	// pptpd ends at once on address ranges it cannot read, else it serves.
	EXPECT_EQ(sh("unshare -n timeout 2 pptpd -f -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd >/dev/null 2>&1"), 124);
	// The counter-check: one range that cannot be read must make pptpd end early, or the check
	// above would prove nothing.
	write_file("/tmp/bad-pptpd.conf", "localip 192.168.2.1\nremoteip 192.168.2.x-14\n");
	// timeout exits with 124 when its two seconds ran out, which here means that pptpd was still
	// serving. unshare -n gives the daemon a network namespace of its own, so it neither meets nor
	// disturbs a listener outside.
	EXPECT_NE(sh("unshare -n timeout 2 pptpd -f -c /tmp/bad-pptpd.conf -o /tmp/pptpd/options.pptpd >/dev/null 2>&1"), 124);
	EXPECT_EQ(file_mode("/tmp/pptpd"), 0744u);
	EXPECT_EQ(commands_of("pptpd ").back(), "pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd");
}

TEST_F(PptpServer, DnsFromTheWanWithoutDnsmasqAndNoWinsFromUnsetOrZero)
{
	set_all({ { "dnsmasq_enable", "0" }, { "wan_dns", "10.0.0.53" } });
	// An address of zeros and an empty setting both mean that there is no WINS server. Each start
	// rewrites the options file, so the second pass does not read the first one's text.
	for (const char *wins : { "0.0.0.0", "" }) {
		nvram_set("wan_wins", wins);
		start_pptpd();
		std::string o = read_file("/tmp/pptpd/options.pptpd");
		EXPECT_TRUE(has_line(o, "ms-dns 10.0.0.53"));
		EXPECT_TRUE(has_line(o, "ms-dns 10.99.0.1"));
		// The search is for the bare word, so a line "ms-wins" with no address after it would fail
		// too.
		EXPECT_EQ(o.find("ms-wins"), std::string::npos) << o;
	}
}

TEST_F(PptpServer, RadiusClientFiles)
{
	set_all({ { "pptpd_radius", "1" }, { "pptpd_radserver", "10.0.0.2" }, { "pptpd_radpass", "s3cr=t" } });
	start_pptpd();
	std::string conf = read_file("/tmp/pptpd/radius/radiusclient.conf");
	// No port is set in this first part: the authentication server then gets the service name
	// "radius" after the colon, and the accounting line is left out altogether.
	EXPECT_TRUE(has_line(conf, "authserver 10.0.0.2:radius")) << conf;
	EXPECT_EQ(conf.find("acctserver"), std::string::npos);
	// The "=" in the secret has to arrive unchanged; a tab separates it from the server's address.
	EXPECT_EQ(read_file("/tmp/pptpd/radius/servers"), "10.0.0.2\ts3cr=t\n");
	EXPECT_EQ(file_mode("/tmp/pptpd/radius/servers"), 0600u);
	// rfind with position 0 can match at the very start only, so this demands that the two plugin
	// lines open the file.
	EXPECT_EQ(read_file("/tmp/pptpd/options.pptpd").rfind("plugin radius.so\nplugin radattr.so\n", 0), 0u);

	// SetUp is called by hand to remove /tmp/pptpd and restore the defaults; otherwise files of
	// the part before could satisfy or spoil the checks that follow.
	SetUp();
	set_all({ { "pptpd_radius", "1" }, { "pptpd_radserver", "10.0.0.2" }, { "pptpd_radpass", "two words" },
		  { "pptpd_radport", "1812" }, { "pptpd_acctport", "1813" } });
	start_pptpd();
	conf = read_file("/tmp/pptpd/radius/radiusclient.conf");
	EXPECT_TRUE(has_line(conf, "authserver 10.0.0.2:1812"));
	EXPECT_TRUE(has_line(conf, "acctserver 10.0.0.2:1813"));
	EXPECT_EQ(read_file("/tmp/pptpd/radius/servers"), "") << "a secret with a blank would be cut at it";

	SetUp();
	// RADIUS is switched on with no server address set by the test, and then no client
	// configuration may be written.
	set_all({ { "pptpd_radius", "1" } });
	start_pptpd();
	EXPECT_FALSE(f_exists("/tmp/pptpd/radius/radiusclient.conf"));
}

TEST_F(PptpServer, ChapSecretsAreTheUsersFile0600)
{
	// With no accounts set by the test the file still exists, empty and with mode 0600.
	start_pptpd();
	EXPECT_EQ(read_file("/tmp/pptpd/chap-secrets"), "");
	EXPECT_EQ(file_mode("/tmp/pptpd/chap-secrets"), 0600u);
	// The setting is already in the form of pppd's secrets file, so quotes, stars and addresses
	// pass through as they stand; just the closing line break is added. The second start also
	// replaces what the first one wrote.
	nvram_set("pptpd_auth", "ann * \"pass word\" *\nbob * pw 192.168.2.5");
	start_pptpd();
	EXPECT_EQ(read_file("/tmp/pptpd/chap-secrets"), "ann * \"pass word\" *\nbob * pw 192.168.2.5\n");
}

TEST_F(PptpServer, MainRoutine)
{
	// The words with their exit status and whether a server is started. A restart must start it
	// exactly once, and a word the routine does not know, such as "status", gives 22 and starts
	// nothing.
	struct {
		const char *arg;
		int status;
		bool starts;
	} cases[] = { { "start", 0, true }, { "restart", 0, true }, { "stop", 0, false }, { "status", 22, false } };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		// Clearing the records on each pass makes the count below that of one call, not a running
		// sum.
		fake::reset();
		EXPECT_EQ(run_main(pptpd_main, { "pptpd", c.arg }), c.status);
		EXPECT_EQ(commands_of("pptpd -c").size(), c.starts ? 1u : 0u);
	}
	// Capturing has to begin before the call, and GetCapturedStderr ends it. Without an argument
	// the routine prints its usage and returns the same 22 as for an unknown word.
	testing::internal::CaptureStderr();
	EXPECT_EQ(run_main(pptpd_main, { "pptpd" }), 22);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: poptop [start|stop|restart]\n");
}

TEST_F(PptpServer, DisabledStartsAndStopsNothing)
{
	// The test checks both effects of a start: recorded commands, and the directory that SetUp
	// removed, which must not come back.
	nvram_set("pptpd_enable", "0");
	start_pptpd();
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_FALSE(f_exists("/tmp/pptpd"));
}

// ip-up and ip-down as pppd runs them, with stand-ins for the commands.
TEST_F(PptpServer, LinkScriptsKeepTheListAndThePeerTotals)
{
	// This text ends up in ip-down and is run there by the shell. $1 must stay unexpanded until
	// then, when it is the name of the interface going down.
	nvram_set("pptpd_ipdown_script", "logger \"session $1\"");
	start_pptpd();
	// Each stub appends its own name and its arguments to /tmp/calls, so the rules and log lines
	// that the scripts issue can be read back as text without touching the real firewall.
	ASSERT_EQ(sh("mkdir -p /tmp/stubs && for t in iptables startservice logger; do "
		     "printf '#!/bin/sh\\necho %s \"$@\" >> /tmp/calls\\n' $t > /tmp/stubs/$t; chmod +x /tmp/stubs/$t; done"),
		  0);
	// Runs a script the way pppd does: interface, tty, speed, local address, remote address and
	// ipparam as arguments, the session's figures in the environment. The number given as pid also
	// names the interface, so 10 stands for ppp10. Quotes around PEERNAME carry blanks and
	// semicolons to the script as plain data.
	auto link = [](const char *script, const char *pid, const char *peer, const char *secs, const char *sent) {
		return sh(std::string("env PATH=/tmp/stubs:$PATH PPPD_PID=") + pid + " 'PEERNAME=" + peer +
			  "' CONNECT_TIME=" + secs + " BYTES_SENT=" + sent + " BYTES_RCVD=4096 /tmp/pptpd/" + script +
			  " ppp" + pid + " /dev/pts/1 0 192.168.2.1 192.168.2.2 10.99.0.7");
	};
	EXPECT_EQ(link("ip-up", "10", "ann", "0", "0"), 0);
	EXPECT_EQ(link("ip-up", "11", "ann2", "0", "0"), 0);
	// This name is written as sed text: placed raw in an address such as /name/d it would close
	// the pattern, and w would then create /tmp/PWNED, the file looked for further down.
	EXPECT_EQ(link("ip-up", "12", "x/d;w /tmp/PWNED", "0", "0"), 0);
	// The columns are pid, interface, the address given to the client, the address it calls from,
	// and the name. Slash, semicolon and blank each become "_", which turns "x/d;w /tmp/PWNED"
	// into x_d_w__tmp_PWNED and keeps the name one word.
	EXPECT_EQ(read_file("/tmp/pptp_connected"), "10 ppp10 192.168.2.2 10.99.0.7 ann\n11 ppp11 192.168.2.2 10.99.0.7 ann2\n"
						   "12 ppp12 192.168.2.2 10.99.0.7 x_d_w__tmp_PWNED\n");
	// "ann" is also the beginning of "ann2", so ending ann's session must leave the line and the
	// totals of ann2 alone.
	EXPECT_EQ(link("ip-down", "10", "ann", "60", "2048"), 0);
	EXPECT_EQ(link("ip-down", "12", "x/d;w /tmp/PWNED", "5", "0"), 0);
	EXPECT_EQ(link("ip-down", "11", "ann2", "7", "1024"), 0);
	// A second session of ann adds to its totals; the others stay.
	EXPECT_EQ(link("ip-up", "13", "ann", "0", "0"), 0);
	EXPECT_EQ(link("ip-down", "13", "ann", "40", "10240"), 0);
	EXPECT_EQ(read_file("/tmp/pptp_connected"), "");
	// Each row holds seconds, KiB sent and KiB received. For ann that is 60 + 40 = 100 seconds,
	// (2048 + 10240) / 1024 = 12 sent and 2 * 4096 / 1024 = 8 received. A row that is updated
	// moves to the end, so ann now follows ann2.
	EXPECT_EQ(read_file("/tmp/pptp_peer.db"), "x_d_w__tmp_PWNED 5 0 4\nann2 7 1 4\nann 100 12 8\n");
	EXPECT_FALSE(f_exists("/tmp/PWNED"));
	std::string calls = read_file("/tmp/calls");
	EXPECT_TRUE(has_line(calls, "iptables -t nat -I PREROUTING -i ppp10 -p udp -m udp --sport 9 -j DNAT --to-destination "
				    "192.168.1.255"))
		<< calls;
	// The logged name shows that the configured script ran with $1 replaced by the interface of
	// this session.
	EXPECT_TRUE(has_line(calls, "logger session ppp13"));
	EXPECT_TRUE(has_line(calls, "iptables -D FORWARD -i ppp13 -j ACCEPT"));
}

// The PPPoE counterpart of the fixture above, with the firewall filter on as well. options() and
// server_line() read what the latest start wrote and ran.
class PppoeServer : public ::testing::Test {
protected:
	void SetUp() override
	{
		defaults_store();
		fake::reset();
		sh("rm -rf /tmp/pppoeserver /tmp/pppoe_connected /tmp/pppoe_peer.db /tmp/pppoe_uptime /tmp/calls /tmp/PWNED");
		set_all({ { "pppoeserver_enabled", "1" }, { "wan_get_dns", "10.99.0.1" }, { "filter", "on" } });
	}
	static std::string options() { return read_file("/tmp/pppoeserver/pppoe-server-options"); }
	// back() on an empty vector is undefined, hence the empty string when no server was started; a
	// comparison then fails in the ordinary way.
	static std::string server_line() { return commands_of("pppoe-server ").empty() ? "" : commands_of("pppoe-server ").back(); }
};

TEST_F(PppoeServer, OptionsWholeFileAndPppdsParser)
{
	set_all({ { "wan_wins", "10.0.0.9" } });
	start_pppoeserver();
	// As with PPTP, the whole text is compared. The server works on br0 here, which brings
	// proxyarp and ktune, and the first three lines are the "off" forms of compression and
	// encryption.
	EXPECT_EQ(options(), "nobsdcomp\nnodeflate\nnomppe\n"
			     "auth\nrefuse-eap\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnopcomp\ndefault-mru\n"
			     "mtu 1492\nmru 1492\ndefault-asyncmap\nnoipdefault\ndefaultroute\nnetmask 255.255.255.255\n"
			     "ip-up-script /tmp/pppoeserver/ip-up.sh\nip-down-script /tmp/pppoeserver/ip-down.sh\n"
			     "lcp-echo-adaptive\nlcp-echo-interval 30\nlcp-echo-failure 5\nlcp-echo-adaptive\nidle 0\n"
			     "proxyarp\nktune\nms-wins 10.0.0.9\nms-dns 10.99.0.1\n");
	std::string why, left;
	EXPECT_TRUE(stock_pppd_accepts("/tmp/pppoeserver/pppoe-server-options", &why, &left)) << why;
	EXPECT_EQ(left, "");
	EXPECT_EQ(server_line(), "pppoe-server -k -I br0 -L 192.168.1.1 -i -x 0 -N 64 -R 192.168.3.10 -X "
				 "/var/run/pppoeserver.pid -O /tmp/pppoeserver/pppoe-server-options");
	EXPECT_EQ(file_mode("/tmp/pppoeserver"), 0777u);
}

TEST_F(PppoeServer, CompressionAndEncryptionOn)
{
	set_all({ { "pppoeserver_bsdcomp", "1" }, { "pppoeserver_deflate", "1" }, { "pppoeserver_encryption", "1" } });
	// pppoeserver_mppc is removed instead of set to 0, so the start also has to cope with the key
	// being absent.
	nvram_unset("pppoeserver_mppc");
	start_pppoeserver();
	// The three switched-on forms must stand at the head of the file, in place of nobsdcomp,
	// nodeflate and nomppe.
	EXPECT_EQ(options().rfind("bsdcomp 12\ndeflate 12\nrequire-mppe-128\n", 0), 0u) << options();
	std::string why, left;
	EXPECT_TRUE(stock_pppd_accepts("/tmp/pppoeserver/pppoe-server-options", &why, &left)) << why;
}

TEST_F(PppoeServer, CompressionPppdLacksIsLeftOutAndSaidSo)
{
	// pppd gives up on a file with an option it does not know, so one such line would keep
	// sessions from coming up. The start drops these settings and logs each by its name.
	set_all({ { "pppoeserver_lzs", "1" }, { "pppoeserver_mppc", "1" } });
	start_pppoeserver();
	EXPECT_EQ(options().find("lzs"), std::string::npos) << options();
	EXPECT_EQ(options().find("mppc"), std::string::npos) << options();
	EXPECT_TRUE(fake::logged("pppoeserver_lzs: pppd has no such compression, left out"));
	EXPECT_TRUE(fake::logged("pppoeserver_mppc: pppd has no such compression, left out"));
}

// pppd reads one secrets file: the WAN's login and both servers' accounts
// are all there, whichever wrote last, and a server's new accounts replace
// only its own.
TEST_F(PppoeServer, ServersAndWanShareOnePppSecretsFile)
{
	// The fixture clears neither the shared file in /tmp/ppp nor the PPTP server's directory, so
	// accounts of an earlier test could otherwise show up in the comparison.
	sh("rm -rf /tmp/ppp /tmp/pptpd");
	set_all({ { "pptpd_enable", "1" }, { "pptpd_auth", "ann * \"pass word\" *" },
		  { "pppoeserver_chaps", "bob:pw2:0.0.0.0:on" } });
	ASSERT_TRUE(write_ppp_secrets({ "wanuser", "wanpw" }));
	start_pptpd();
	start_pppoeserver();
	EXPECT_EQ(read_file("/tmp/ppp/chap-secrets"), "\"wanuser\" * \"wanpw\" *\nann * \"pass word\" *\nbob * pw2 *\n");
	EXPECT_EQ(file_mode("/tmp/ppp/chap-secrets"), 0600u);

	nvram_set("pptpd_auth", "carl * pw3 *");
	start_pptpd();
	ASSERT_TRUE(write_ppp_secrets({ "wanuser2", "wanpw" }));
	// The PPTP accounts and the WAN login were rewritten after the PPPoE ones, yet each part kept
	// its place and bob's line was not touched.
	EXPECT_EQ(read_file("/tmp/ppp/chap-secrets"), "\"wanuser2\" * \"wanpw\" *\ncarl * pw3 *\nbob * pw2 *\n");

	// Accounts checked by RADIUS leave no local one behind.
	set_all({ { "pppoeradius_enabled", "1" }, { "pppoeserver_authserverip", "10.0.0.2" },
		  { "pppoeserver_authserverport", "1812" }, { "pppoeserver_acctserverport", "1813" } });
	start_pppoeserver();
	EXPECT_EQ(read_file("/tmp/ppp/chap-secrets"), "\"wanuser2\" * \"wanpw\" *\ncarl * pw3 *\n");
}

// A start waits while another run holds the server (a stop, or the
// firewall's restart of it).
TEST_F(PppoeServer, StartWaitsForTheRunHoldingTheServer)
{
	// The test takes the lock that a start has to obtain, and so plays the part of the other run.
	int fd = open("/tmp/.pppoeserver.lock", O_RDWR | O_CREAT, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(flock(fd, LOCK_EX), 0);
	// The start runs in a child because it blocks. It opens the lock file itself, and flock treats
	// that as a different holder although the child also inherited fd.
	pid_t child = fork();
	if (child == 0) {
		start_pppoeserver();
		// _exit skips the exit handlers and buffered output inherited from the test program, which
		// belong to the parent.
		_exit(0);
	}
	usleep(300 * 1000);
	int status;
	// With WNOHANG, waitpid returns 0 as long as the child is still running. After 300 ms that
	// means it is waiting, and the options file must not exist yet.
	EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the start did not wait";
	EXPECT_FALSE(f_exists("/tmp/pppoeserver/pppoe-server-options"));
	// The unlock has to be explicit. The child holds a duplicate of fd, so closing the parent's
	// copy alone would leave the lock in place and the waitpid below would never return.
	flock(fd, LOCK_UN);
	close(fd);
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(f_exists("/tmp/pppoeserver/pppoe-server-options"));
}

TEST_F(PppoeServer, AnotherInterfaceTakesItsOwnAddressAndNoProxyArp)
{
	// The address after -L comes from the setting named after the interface, eth1_ipaddr. Away
	// from br0 the file must say noktune and must not ask for proxyarp.
	set_all({ { "pppoeserver_interface", "eth1" }, { "eth1_ipaddr", "10.20.0.1" } });
	start_pppoeserver();
	EXPECT_TRUE(has_line(options(), "noktune"));
	EXPECT_FALSE(has_line(options(), "proxyarp"));
	EXPECT_EQ(server_line().rfind("pppoe-server -k -I eth1 -L 10.20.0.1 ", 0), 0u) << server_line();
}

TEST_F(PppoeServer, LocalAccounts)
{
	// Entries are separated by blanks and have the form name:password:address:state. Here bob is
	// off, carl has no state, eve's password starts with "@", which makes pppd read the secret
	// from a file, and fred's address has three parts. That leaves ann and dora.
	nvram_set("pppoeserver_chaps", "ann:pw:0.0.0.0:on bob:pw2:192.168.3.20:off carl:pw3:192.168.3.21 "
				       "dora:p\"w\\:192.168.3.22:on eve:@/etc/shadow:0.0.0.0:on fred:x:1.2.3:on");
	start_pppoeserver();
	EXPECT_EQ(read_file("/tmp/pppoeserver/chap-secrets"), "ann * pw *\ndora * \"p\\\"w\\\\\" 192.168.3.22\n");
	EXPECT_EQ(file_mode("/tmp/pppoeserver/chap-secrets"), 0600u);
	EXPECT_TRUE(fake::logged("account \"eve\" left out"));
	// Clearing the list must empty the file; a start that skipped the write would leave the old
	// accounts valid.
	nvram_set("pppoeserver_chaps", "");
	start_pppoeserver();
	EXPECT_EQ(read_file("/tmp/pppoeserver/chap-secrets"), "");
}

TEST_F(PppoeServer, RadiusOneServerOrTwo)
{
	set_all({ { "pppoeradius_enabled", "1" }, { "pppoeserver_authserverip", "10.0.0.2" },
		  { "pppoeserver_authserverport", "1812" }, { "pppoeserver_acctserverport", "1813" },
		  { "pppoeserver_sharedkey", "k1" } });
	for (const char *backup : { "", "0.0.0.0" }) {
		nvram_set("pppoeserver_authserverip_backup", backup);
		start_pppoeserver();
		std::string conf = read_file("/tmp/pppoeserver/radius/radiusclient.conf");
		EXPECT_TRUE(conf.ends_with("login_local\t/bin/login\nauthserver 10.0.0.2:1812\nacctserver 10.0.0.2:1813\n")) << conf;
		EXPECT_EQ(read_file("/tmp/pppoeserver/radius/servers"), "10.0.0.2 k1\n");
	}
	set_all({ { "pppoeserver_authserverip_backup", "10.0.0.3" }, { "pppoeserver_authserverport_backup", "1645" },
		  { "pppoeserver_acctserverport_backup", "1646" }, { "pppoeserver_sharedkey_backup", "k2" } });
	start_pppoeserver();
	std::string conf = read_file("/tmp/pppoeserver/radius/radiusclient.conf");
	// Both servers share one line per role, separated by a comma, each with its own port; the
	// servers file instead gives each address a line with its own key.
	EXPECT_TRUE(conf.ends_with("authserver 10.0.0.2:1812, 10.0.0.3:1645\nacctserver 10.0.0.2:1813, 10.0.0.3:1646\n")) << conf;
	EXPECT_EQ(read_file("/tmp/pppoeserver/radius/servers"), "10.0.0.2 k1\n10.0.0.3 k2\n");
	EXPECT_EQ(file_mode("/tmp/pppoeserver/radius/servers"), 0600u);
	// The order matters: radius-config-file is an option that radius.so adds, so pppd knows it
	// only once the plugin line above it has been read.
	EXPECT_TRUE(options().ends_with("login\nplugin radius.so\nplugin radattr.so\n"
					"radius-config-file /tmp/pppoeserver/radius/radiusclient.conf\n"));
	EXPECT_FALSE(f_exists("/tmp/pppoeserver/chap-secrets"));
}

TEST_F(PppoeServer, FirewallOpeningsByWanProtocol)
{
	// ppp+ matches each interface whose name begins with ppp. With a PPPoE WAN that would include
	// the WAN link itself, so there the opening is made per session in the link scripts; with DHCP
	// one rule at the start is enough.
	struct {
		const char *proto;
		bool global;
	} cases[] = { { "dhcp", true }, { "pppoe", false } };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.proto);
		SetUp();
		nvram_set("wan_proto", c.proto);
		start_pppoeserver();
		EXPECT_EQ(commands_of("/usr/sbin/iptables -I FORWARD -i ppp+ -j ACCEPT").size(), c.global ? 1u : 0u);
		std::string up = read_file("/tmp/pppoeserver/ip-up.sh"), down = read_file("/tmp/pppoeserver/ip-down.sh");
		// The two places exclude each other: the scripts carry the FORWARD rules exactly when the
		// start did not add the general one.
		EXPECT_EQ(has_line(up, "iptables -I FORWARD -i $1 -j ACCEPT"), !c.global);
		EXPECT_EQ(has_line(down, "iptables -D FORWARD -o $1 -j ACCEPT"), !c.global);
		EXPECT_TRUE(has_line(up, "iptables -I INPUT -i $1 -j ACCEPT"));
	}
}

// A stop looks for a running pppoe-server first. Without one it runs no command and leaves the
// files alone; with one it removes them and takes the firewall rule back.
TEST_F(PppoeServer, StopOfAServerThatDoesNotRunLeavesEverything)
{
	start_pppoeserver();
	fake::reset();
	stop_pppoeserver();
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_TRUE(f_exists("/tmp/pppoeserver/pppoe-server-options"));

	// A copy of sleep under the server's name is enough for pidof to find it, and it ends by
	// itself after 30 seconds if the stop does not end it.
	ASSERT_EQ(sh("mkdir -p /tmp/bin && cp /bin/sleep /tmp/bin/pppoe-server && (/tmp/bin/pppoe-server 30 &)"), 0);
	// The background process needs a moment to appear, so this polls up to 50 times at 20 ms, one
	// second at most.
	for (int i = 0; i < 50 && sh_line("pidof pppoe-server").empty(); i++)
		usleep(20000);
	stop_pppoeserver();
	EXPECT_FALSE(f_exists("/tmp/pppoeserver/pppoe-server-options"));
	EXPECT_FALSE(f_exists("/tmp/pppoeserver/ip-up.sh"));
	EXPECT_EQ(commands_of("/usr/sbin/iptables -D FORWARD -o ppp+ -j ACCEPT").size(), 1u);
}

TEST_F(PppoeServer, SessionListAndPeerAccount)
{
	EXPECT_EQ(run_main(addpppoeconnected_main, { "addpppoeconnected", "123", "ppp1", "192.168.3.10", "ann" }), 0);
	// The pid 1234, the address ending in 123 and the name ann2 all contain what the later delete
	// asks for, 123 and ann. A match on part of a field would remove this line too.
	EXPECT_EQ(run_main(addpppoeconnected_main, { "addpppoeconnected", "1234", "ppp2", "192.168.3.123", "ann2" }), 0);
	// A tab separates fields and a line break ends a record, so both become "_" in the name; left
	// in, they would forge extra columns or rows.
	EXPECT_EQ(run_main(addpppoeconnected_main, { "addpppoeconnected", "55", "ppp3", "192.168.3.12", "x\ty\nz" }), 0);
	EXPECT_EQ(read_file("/tmp/pppoe_connected"),
		  "123\tppp1\t192.168.3.10\tann\n1234\tppp2\t192.168.3.123\tann2\n55\tppp3\t192.168.3.12\tx_y_z\n");
	write_file("/tmp/pppoe_uptime", "ann 100\nann2 200\nannx 5\n");
	EXPECT_EQ(run_main(delpppoeconnected_main, { "delpppoeconnected", "123", "ann" }), 0);
	EXPECT_EQ(read_file("/tmp/pppoe_connected"), "1234\tppp2\t192.168.3.123\tann2\n55\tppp3\t192.168.3.12\tx_y_z\n");
	EXPECT_EQ(read_file("/tmp/pppoe_uptime"), "ann2 200\nannx 5\n");

	EXPECT_EQ(run_main(addpppoetime_main, { "addpppoetime", "ann", "60", "1000", "2000" }), 0);
	EXPECT_EQ(run_main(addpppoetime_main, { "addpppoetime", "ann2", "5", "6", "7" }), 0);
	EXPECT_EQ(run_main(addpppoetime_main, { "addpppoetime", "ann", "90", "1500", "2500" }), 0);
	// This applet replaces a row rather than adding to it: ann ends with 90 seconds, not 60 + 90 =
	// 150. The new row goes to the end, which puts ann behind ann2.
	EXPECT_EQ(read_file("/tmp/pppoe_peer.db"), "5\t\t6\t\t7\t\tann2\n90\t\t1500\t\t2500\t\tann\n");
	// A figure that is not a plain number and a call with too few arguments both return -1.
	EXPECT_EQ(run_main(addpppoetime_main, { "addpppoetime", "ann", "1;reboot", "0", "0" }), -1);
	EXPECT_EQ(run_main(addpppoetime_main, { "addpppoetime", "ann" }), -1);
}

// The link scripts as pppd runs them, the record commands being the
// firmware's own applets.
TEST_F(PppoeServer, LinkScriptsRecordSessionsThroughTheApplets)
{
	start_pppoeserver();
	// The three record commands are links to the one service binary, which tells them apart by the
	// name it is called with. The iptables stub does nothing.
	ASSERT_EQ(sh("mkdir -p /tmp/stubs && for a in addpppoeconnected delpppoeconnected addpppoetime; do "
		     "ln -sf " SERVICE_BIN " /tmp/stubs/$a; done && printf '#!/bin/sh\\n' > /tmp/stubs/iptables && "
		     "chmod +x /tmp/stubs/iptables"),
		  0);
	// The pid supplies the interface number and the last digit of the client's address: 2 gives
	// ppp2 and 192.168.3.12. The byte counts are the same for each session, so the totals show how
	// many were added.
	auto link = [](const char *script, const char *pid, const char *peer, const char *secs) {
		return sh(std::string("env PATH=/tmp/stubs:$PATH PPPD_PID=") + pid + " 'PEERNAME=" + peer +
			  "' CONNECT_TIME=" + secs + " BYTES_SENT=100 BYTES_RCVD=200 /tmp/pppoeserver/" + script + " ppp" +
			  pid + " /dev/pts/1 0 192.168.1.1 192.168.3.1" + pid + " >/dev/null 2>&1");
	};
	EXPECT_EQ(link("ip-up.sh", "1", "ann", "0"), 0);
	// Unquoted in the script, this name would be split at the blank and its star expanded against
	// file names.
	EXPECT_EQ(link("ip-up.sh", "2", "ann b*", "0"), 0);
	EXPECT_EQ(read_file("/tmp/pppoe_connected"), "1\tppp1\t192.168.3.11\tann\n2\tppp2\t192.168.3.12\tann b*\n");
	EXPECT_EQ(link("ip-down.sh", "1", "ann", "30"), 0);
	EXPECT_EQ(link("ip-down.sh", "2", "ann b*", "40"), 0);
	EXPECT_EQ(link("ip-up.sh", "3", "ann", "0"), 0);
	EXPECT_EQ(link("ip-down.sh", "3", "ann", "12"), 0);
	EXPECT_EQ(read_file("/tmp/pppoe_connected"), "");
	// Here the script does the adding and the applet stores the sum. ann's two sessions give 30 +
	// 12 = 42 seconds, 100 + 100 = 200 and 200 + 200 = 400 bytes.
	EXPECT_EQ(read_file("/tmp/pppoe_peer.db"), "40\t\t100\t\t200\t\tann b*\n42\t\t200\t\t400\t\tann\n");
}

TEST_F(PppoeServer, DisabledDoesNothing)
{
	nvram_set("pppoeserver_enabled", "0");
	start_pppoeserver();
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_FALSE(f_exists("/tmp/pppoeserver"));
}

TEST(PppoeRelay, RelaysTheWanPortTowardsTheBridge)
{
	defaults_store();
	fake::reset();
	set_all({ { "pppoerelay_enable", "1" }, { "wan_ifname", "ixp0" } });
	start_pppoerelay();
	EXPECT_EQ(commands_of("pppoe-relay"), (std::vector<std::string>{ "pppoe-relay -S ixp0 -C br0" }));
	// Without clearing the records, the relay started above would still be counted and the
	// disabled case would fail.
	fake::reset();
	nvram_set("pppoerelay_enable", "0");
	start_pppoerelay();
	EXPECT_TRUE(commands_of("pppoe-relay").empty());
}

} // namespace
