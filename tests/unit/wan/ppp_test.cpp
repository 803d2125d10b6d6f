// The PPP links' files, whole, and what pppd's and xl2tpd's own parsers
// make of them; the login only in the secrets files.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/peers.h"
#include "wan/wan.h"

namespace {

// Every test starts from empty nvram, a faked board and a WAN port of its own. It then sets the
// keys it needs, calls a start function, and compares the files written and the commands recorded.
class Ppp : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		// Several tests assert that a file does not exist, so one left by an earlier test would
		// fail them.
		sh("rm -rf /tmp/ppp /tmp/xl2tpd /var/run/xl2tpd /tmp/pppcheck");
		fake::board(10511, board_mac);
		make_wan_port();
		// Tests override these keys one by one. With mtu_enable at 0 the wan_mtu of 1500 is not
		// what reaches the PPPoE file, which is expected to say 1492.
		set_all({ { "wan_ifname", "ixp0" }, { "lan_ifname", "br0" }, { "ipv6_enable", "0" }, { "mtu_enable", "0" },
			  { "wan_mtu", "1500" }, { "ppp_username", "user" }, { "ppp_passwd", "secret" } });
	}
	void TearDown() override
	{
		remove_wan_port();
		// Only a test that makes ppp0 leaves one behind; for the others the delete fails and its
		// message is dropped.
		sh("ip link del ppp0 2>/dev/null");
	}

	// pppd's dry run of an options file.  The PPPoE plugin cannot load on
	// this kernel and stops pppd before it reads on, so its lines are
	// checked without it (their bytes are in the fixtures), and a pty
	// stands for the device it would give.
	static void expect_pppd_accepts(const std::string &path)
	{
		std::string text = read_file(path), why;
		// A file that brings its own pty line, as the PPTP one does, keeps it and is checked with
		// it. The leading newline in the search means a pty on the very first line would not be
		// found.
		std::string kept = text.find("\npty ") == std::string::npos ? "pty 'true'\n" : "";
		std::istringstream in(text);
		// Lines are dropped by prefix, and the leading space is part of it: the plugin's own
		// options are written indented below the plugin line.
		for (std::string l; std::getline(in, l);)
			if (!l.starts_with("plugin ") && !l.starts_with(" rp_pppoe_service") && !l.starts_with(" host-uniq") &&
			    !l.starts_with("nic-"))
				kept += l + "\n";
		write_file("/tmp/pppcheck", kept);
		EXPECT_TRUE(pppd_accepts("/tmp/pppcheck", &why)) << why << "\n" << kept;
	}
	static std::string pppoe_file() { return read_file("/tmp/ppp/options.pppoe"); }
};

// The run of lines from the device to the asyncmap that two tests share. The on-demand test spells
// out its own because its MPPE, multilink and asyncmap settings change lines in the middle.
const char *const pppoe_common = "nic-ixp0\n"
				 "noccp\n"
				 "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n"
				 "nomppe\n"
				 "usepeerdns\nuser 'user'\n"
				 "default-asyncmap\n";

TEST_F(Ppp, PppoeOptions)
{
	nvram_set("wan_proto", "pppoe");
	start_wan_boot();
	// With no service name or host-uniq, the plugin line is followed by an empty line. PPPoE takes
	// 8 bytes of each Ethernet frame, so 1500 becomes 1492. An echo every 3 seconds with 20
	// failures allowed gives a dead peer about 60 seconds.
	EXPECT_EQ(pppoe_file(), std::string("plugin rp-pppoe.so\n\n") + pppoe_common +
					"mtu 1492\nmru 1492\n"
					"persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n");
	expect_pppd_accepts("/tmp/ppp/options.pppoe");
	// The fields are client, server, secret and allowed addresses, with * matching anything. Both
	// files get the same entry, so the login works whether the peer asks for PAP or CHAP.
	EXPECT_EQ(read_file("/tmp/ppp/pap-secrets"), "\"user\" * \"secret\" *\n");
	EXPECT_EQ(read_file("/tmp/ppp/chap-secrets"), "\"user\" * \"secret\" *\n");
	// The password stands in clear text, so only the owner may read the files.
	EXPECT_EQ(file_mode("/tmp/ppp/pap-secrets"), 0600u);
	EXPECT_EQ(file_mode("/tmp/ppp/chap-secrets"), 0600u);
}

TEST_F(Ppp, PppoeOnDemandWithServiceAndIpv6)
{
	// The fixture's TearDown deletes this interface again.
	make_demand_ppp0();
	set_all({ { "wan_proto", "pppoe" }, { "ppp_demand", "1" }, { "ppp_idletime", "5" }, { "pppoe_service", "X" },
		  { "ipv6_enable", "1" }, { "mtu_enable", "1" }, { "wan_mtu", "1400" }, { "ppp_debug", "1" },
		  { "ppp_mlppp", "1" }, { "ppp_asyncmap", "1" }, { "ppp_mppe", "mppe required,stateless" } });
	start_wan_boot();
	// The idle time is set in minutes and written in seconds: 5 becomes 300. As mtu_enable is 1,
	// the 1400 is used as it stands. The demand block takes the place of persist and its short
	// echo interval, and each item in ppp_mppe becomes an option of its own.
	EXPECT_EQ(pppoe_file(), "connect true\n"
				"plugin rp-pppoe.so\n"
				" rp_pppoe_service X\n"
				"nic-ixp0\n"
				"noccp\n"
				"noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n"
				"require-mppe\nnomppe-stateful\n"
				"mp\n"
				"usepeerdns\nuser 'user'\n"
				"asyncmap 0\n"
				"mtu 1400\nmru 1400\n"
				"debug\n"
				"demand\nidle 300\n10.112.112.112:10.112.112.113\nlcp-echo-interval 600\nlcp-echo-failure 10\n"
				"lcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n"
				"+ipv6\nipv6 ,::123\n");
	expect_pppd_accepts("/tmp/ppp/options.pppoe");
}

TEST_F(Ppp, PppoeOverALinkOfItsOwn)
{
	// With pptp_use_dhcp at 0, the port below the session takes the static address, which the
	// ifconfig command further down must show.
	set_all({ { "wan_proto", "pppoe_dual" }, { "pptp_use_dhcp", "0" }, { "wan_ipaddr_static", "10.99.0.2" },
		  { "wan_netmask_static", "255.255.255.0" }, { "pppoe_host_uniq", "ab12" }, { "ipv6_enable", "1" } });
	start_wan_boot();
	EXPECT_EQ(pppoe_file(), std::string("plugin rp-pppoe.so\n host-uniq ab12\n") + pppoe_common +
					"mtu 1492\nmru 1492\n"
					"persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n"
					"ipv6 ,\n");
	expect_pppd_accepts("/tmp/ppp/options.pppoe");
	EXPECT_TRUE(ran("ifconfig ixp0 10.99.0.2 netmask 255.255.255.0 up"));
	EXPECT_TRUE(ran("pppd file /tmp/ppp/options.pppoe"));
	// The session has no address yet: pppd's ip-up completes the WAN.
	EXPECT_FALSE(wan_done_ran());
	EXPECT_FALSE(nvram_exists("wanup"));
}

// A login of any bytes stays one word that pppd reads back as it was, and
// shows nowhere but in the secrets files.
TEST_F(Ppp, LoginOfAnyBytesIsReadBackWhole)
{
	// Holds what could break a quoted word: both kinds of quote, a space, a backslash, a newline,
	// and a # that would start a comment if left bare.
	const std::string user = "us'er \"x\"\\y\n#z";
	const std::string passwd = "pa ss\"'\\\nword";
	set_all({ { "wan_proto", "pppoe" }, { "ppp_username", user }, { "ppp_passwd", passwd } });
	start_wan_boot();
	// Inside the double quotes a quote or backslash gets a backslash before it, and the newline
	// becomes the octal \012 so that the entry stays on one line. The single quote and # need
	// nothing.
	EXPECT_EQ(read_file("/tmp/ppp/chap-secrets"), "\"us'er \\\"x\\\"\\\\y\\012#z\" * \"pa ss\\\"'\\\\\\012word\" *\n");

	std::string text = pppoe_file();
	EXPECT_EQ(text.find("pa ss"), std::string::npos);
	std::string why;
	// Lifts the user option's value out of the file, up to the end of its line, skipping the 5
	// characters of "user ". This works only if the name's newline was written escaped. With dump
	// and logfd 2, pppd prints back the options it parsed.
	write_file("/tmp/pppcheck", "noauth\nuser " + text.substr(text.find("user ") + 5, text.find('\n', text.find("user ")) - text.find("user ") - 5) +
					    "\ndump\nlogfd 2\n");
	ASSERT_TRUE(pppd_accepts("/tmp/pppcheck", &why)) << why;
	// pppd's dump prints the name with its own escapes.
	EXPECT_NE(why.find("user us'er \\\"x\\\"\\\\y\\n#z"), std::string::npos) << why;

	// "word" is the tail of the password after its newline, plain letters that any escaping would
	// leave intact, so a leak shows in whatever form it was quoted.
	for (const std::string &l : fake::command_lines())
		EXPECT_EQ(l.find("word"), std::string::npos) << l;
	for (const std::string &l : fake::log_lines())
		EXPECT_EQ(l.find("word"), std::string::npos) << l;
}

TEST_F(Ppp, LongUserNameIsCut)
{
	set_all({ { "wan_proto", "pppoe" }, { "ppp_username", std::string(100, 'u') } });
	start_wan_boot();
	EXPECT_NE(pppoe_file().find("\nuser '" + std::string(79, 'u') + "'\n"), std::string::npos);
	// pppd looks up the secret by user name, so the name must be cut to the same 79 characters
	// here as in the options file.
	EXPECT_EQ(read_file("/tmp/ppp/pap-secrets"), "\"" + std::string(79, 'u') + "\" * \"secret\" *\n");
}

// A setting that would add an option of its own (a plugin, a script) to
// pppd's file is left out.
TEST_F(Ppp, MppeSettingHoldsOnlyMppeOptions)
{
	set_all({ { "wan_proto", "pppoe" }, { "ppp_mppe", "plugin /tmp/evil.so" }, { "pppoe_service", "a b plugin x" } });
	start_wan_boot();
	std::string text = pppoe_file();
	// The refused value falls back to nomppe, as if no MPPE had been asked for. The service name
	// is kept, but quoted, so the word plugin inside it stays part of one argument.
	EXPECT_NE(text.find("\nnopcomp\nnomppe\n"), std::string::npos);
	EXPECT_NE(text.find("\n rp_pppoe_service 'a b plugin x'\n"), std::string::npos);
	EXPECT_EQ(text.find("evil"), std::string::npos);
	EXPECT_TRUE(fake::logged("ppp_mppe \"plugin /tmp/evil.so\" is no MPPE option"));
}

// One row of the PPTP table: the settings that differ from the test's defaults, and the output
// they should give.
struct pptp_case {
	const char *name;
	settings set;
	// The whole pty line, with the sync option below it where the case has one.
	const char *pty;
	// All the text expected between the user line and default-asyncmap, so the on-demand case has
	// its MTU, idle and address lines here too.
	const char *mppe;
	// Whether the redial helper should have been started.
	bool redial;
};

// GoogleTest finds this by argument type when it prints a parameter; without it a failure would
// show the struct as raw bytes.
void PrintTo(const pptp_case &c, std::ostream *os)
{
	*os << c.name;
}

// Ppp already derives from Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class PptpOptions : public Ppp, public ::testing::WithParamInterface<pptp_case> {};

TEST_P(PptpOptions, Written)
{
	const pptp_case &c = GetParam();
	set_all({ { "wan_ipaddr", "192.168.1.2" }, { "pptp_reorder", "1" }, { "pptp_synchronous", "0" },
		  { "pptp_encrypt", "1" }, { "ppp_demand", "0" } });
	// Applied after the defaults above, so a case's own values win.
	set_all(c.set);
	// The user name expected below is the argument "u", not the "user" that the fixture puts in
	// nvram.
	ASSERT_TRUE(write_pptp_options("10.0.0.1", "u"));
	std::string expected = std::string("defaultroute\nusepeerdns\n") + c.pty + "user 'u'\n" + c.mppe +
			       "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
			       "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n";
	EXPECT_EQ(read_file("/tmp/ppp/options.pptp"), expected);
	EXPECT_EQ(commands_of({ "/tmp/ppp/redial" }).size(), c.redial ? 1u : 0u);
	EXPECT_EQ(sh_line("readlink /tmp/ppp/connect-errors"), "/dev/null");
	expect_pppd_accepts("/tmp/ppp/options.pptp");
}

// The first case runs on the defaults alone. In the second, reorder 0 adds --nobuffer, and
// synchronous 1 shows twice, as --sync for pptp and as sync for pppd. In the third, 2 idle minutes
// become 120 seconds and no redial helper is started.
const pptp_case pptp_cases[] = {
	{ "encrypted", {}, "pty 'pptp 10.0.0.1 --localbind 192.168.1.2 --nolaunchpppd'\n", "require-mppe\nnomppe-stateful\n",
	  true },
	{ "nobuffer_sync", { { "pptp_reorder", "0" }, { "pptp_synchronous", "1" }, { "pptp_encrypt", "0" } },
	  "pty 'pptp 10.0.0.1 --localbind 192.168.1.2 --nolaunchpppd --nobuffer --sync'\nsync\n", "nomppe\nnoccp\n",
	  true },
	{ "on_demand", { { "ppp_demand", "1" }, { "ppp_idletime", "2" }, { "mtu_enable", "1" }, { "wan_mtu", "1400" } },
	  "pty 'pptp 10.0.0.1 --localbind 192.168.1.2 --nolaunchpppd'\n",
	  "mtu 1400\nidle 120\ndemand\npersist\n10.64.64.64:10.112.112.112\nipcp-accept-remote\nipcp-accept-local\n"
	  "connect true\nnoipdefault\nktune\nnoipv6\nrequire-mppe\nnomppe-stateful\n",
	  false },
};

// Names each instance after its case, as in Cases/PptpOptions.Written/on_demand. The names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PptpOptions, ::testing::ValuesIn(pptp_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// pppd runs the pty line through the shell: a server that is no host
// name, or a local address that is none, writes no file.
TEST_F(Ppp, PptpServerMustBeAHostName)
{
	// Each of the two calls has one bad value and one good one, so each refusal can be put down to
	// the value under test.
	nvram_set("wan_ipaddr", "192.168.1.2");
	EXPECT_FALSE(write_pptp_options("pptp.isp.test;reboot", "u"));
	nvram_set("wan_ipaddr", "1.2.3.4$(reboot)");
	EXPECT_FALSE(write_pptp_options("pptp.isp.test", "u"));
	EXPECT_FALSE(f_exists("/tmp/ppp/options.pptp"));
}

TEST_F(Ppp, L2tpFiles)
{
	set_all({ { "wan_proto", "l2tp" }, { "l2tp_use_dhcp", "0" }, { "wan_ipaddr", "10.99.0.2" },
		  { "wan_netmask", "255.255.255.0" }, { "l2tp_wan_gateway", "10.99.0.1" },
		  { "l2tp_server_name", "10.98.0.2" }, { "l2tp_encrypt", "0" }, { "ipv6_enable", "1" } });
	start_wan_boot();
	// The lac section is named after the server, and that name is what the connect command on the
	// control pipe must give. The pppoptfile line ties this file to the options file checked next.
	EXPECT_EQ(read_file("/tmp/xl2tpd/xl2tpd.conf"),
		  "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\ndebug state = no\n"
		  "debug tunnel = no\n[lac 10.98.0.2]\nlns = 10.98.0.2\nrequire chap = yes\nrefuse pap = yes\nredial = yes\n"
		  "redial timeout = 15\nrequire authentication = yes\nname = user\npppoptfile = /tmp/ppp/options.l2tp\n"
		  "length bit = yes\n");
	EXPECT_EQ(read_file("/tmp/ppp/options.l2tp"),
		  "defaultroute\nusepeerdns\nuser 'user'\ndefault-asyncmap\nnopcomp\nrefuse-eap\nnoaccomp\n"
		  "nomppe\nnoccp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\n"
		  "lcp-echo-adaptive\nnoauth\n+ipv6\n");
	EXPECT_EQ(file_mode("/tmp/ppp/chap-secrets"), 0600u);
	std::string why;
	EXPECT_TRUE(xl2tpd_accepts("/tmp/xl2tpd/xl2tpd.conf", &why)) << why;
	expect_pppd_accepts("/tmp/ppp/options.l2tp");
	EXPECT_TRUE(ran("xl2tpd"));
	EXPECT_TRUE(ran("/tmp/ppp/redial 30"));
	// xl2tpd did not run here: its control pipe is not there to connect.
	EXPECT_TRUE(fake::logged("/var/run/xl2tpd/l2tp-control: No such file or directory"));
	EXPECT_EQ(nvram_safe_get("l2tp_server_ip"), "10.98.0.2");
}

// xl2tpd gives pppd the session itself: no serial line to lock or to
// run a connect script on.
TEST_F(Ppp, L2tpOnDemandOptions)
{
	set_all({ { "wan_proto", "l2tp" }, { "l2tp_use_dhcp", "0" }, { "wan_ipaddr", "10.99.0.2" },
		  { "wan_netmask", "255.255.255.0" }, { "l2tp_wan_gateway", "10.99.0.1" },
		  { "l2tp_server_name", "10.98.0.2" }, { "ppp_demand", "1" }, { "ppp_idletime", "2" } });
	start_wan_boot();
	std::string text = read_file("/tmp/ppp/options.l2tp");
	EXPECT_NE(text.find("\nuser 'user'\nidle 120\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\nktune\n"
			    "default-asyncmap\n"),
		  std::string::npos)
		<< text;
	// The newline in front anchors each word to the start of a line, so any option that merely
	// begins with it fails too.
	for (const char *option : { "connect", "crtscts", "lock" })
		EXPECT_EQ(text.find(std::string("\n") + option), std::string::npos) << option;
	// On demand it is traffic that brings the link up, so no helper is left running to redial.
	EXPECT_FALSE(ran("/tmp/ppp/redial 30"));
	expect_pppd_accepts("/tmp/ppp/options.l2tp");
}

TEST_F(Ppp, L2tpRedialWritesNoFiles)
{
	set_all({ { "wan_proto", "l2tp" }, { "l2tp_use_dhcp", "1" }, { "l2tp_server_name", "10.98.0.2" } });
	// Redialling loads the module before it starts the daemon, and leaves the configuration to the
	// full start.
	start_l2tp_redial();
	EXPECT_FALSE(f_exists("/tmp/xl2tpd/xl2tpd.conf"));
	EXPECT_FALSE(f_exists("/tmp/ppp/options.l2tp"));
	EXPECT_EQ(commands_of({ "xl2tpd", "insmod" }), (lines{ "insmod n_hdlc", "xl2tpd" }));
}

TEST_F(Ppp, L2tpConnectsThroughTheControlPipe)
{
	set_all({ { "l2tp_use_dhcp", "1" }, { "l2tp_server_name", "lns.isp.test" } });
	sh("mkdir -p /var/run/xl2tpd && mkfifo /var/run/xl2tpd/l2tp-control");
	// A FIFO needs a reader before a writer can get on with it, so cat is started first. The
	// timeout ends it after 5 seconds if nothing is ever written, which keeps the test from
	// hanging.
	FILE *reader = popen("timeout 5 cat /var/run/xl2tpd/l2tp-control", "r");
	// Gives cat time to open the pipe; popen returns without waiting for that.
	usleep(100000);
	start_l2tp_redial();
	// Starts empty, so if nothing is read the comparison fails on an empty string and not on stray
	// bytes.
	char line[64] = "";
	fgets(line, sizeof line, reader);
	pclose(reader);
	EXPECT_STREQ(line, "c lns.isp.test\n");
}

TEST_F(Ppp, PppoecdCommandLines)
{
	set_all({ { "ppp_ac", "isp-ac" }, { "ppp_redialperiod", "30" }, { "wan_mtu", "1492" } });
	start_pppoecd(0);
	// Connection 1 reads keys ending in _1, while connection 0 uses the plain names. The second
	// command line therefore has its own login, and is expected without -R and -a isp-ac, though
	// ppp_ac and ppp_redialperiod are still set.
	set_all({ { "ppp_username_1", "second" }, { "ppp_passwd_1", "p1" }, { "ppp_demand_1", "0" } });
	start_pppoecd(1);
	EXPECT_EQ(commands_of({ "pppoecd" }),
		  (lines{ "pppoecd ixp0 -u user -p secret -r 1492 -t 1492 -i 0 -I 10 -T 20 -P 0 -N 5 -C disconnected_pppoe "
			  "-R -a isp-ac -k",
			  "pppoecd ixp0 -u second -p p1 -r 1492 -t 1492 -i 0 -I 10 -T 20 -P 1 -N 5 -C disconnected_pppoe -k" }));
	EXPECT_EQ(sh_line("readlink /tmp/ppp/set-pppoepid"), "/sbin/rc");
	// The login is on its command line (pppoecd takes it no other way),
	// so the start is not logged.
	EXPECT_FALSE(fake::logged("secret"));
}

TEST_F(Ppp, DisconnectedPppoeRestartsOnlyAnOnDemandConnection)
{
	// The same call is made under three states in turn. Without ppp_demand nothing runs; with it,
	// a pending start_pppoe action still holds the restart back; only once that is unset does the
	// restart happen. Each of the first two must leave the command list empty.
	nvram_set("pppoe_pid0", "4242");
	EXPECT_EQ(run_main(disconnected_pppoe_main, { "disconnected_pppoe", "0" }), 0);
	EXPECT_TRUE(fake::commands().empty());

	set_all({ { "ppp_demand", "1" }, { "action_service", "start_pppoe" } });
	EXPECT_EQ(run_main(disconnected_pppoe_main, { "disconnected_pppoe", "0" }), 0);
	EXPECT_TRUE(fake::commands().empty());

	nvram_unset("action_service");
	set_all({ { "pppoe_ifname0", "ppp5" }, { "wan_get_dns", "10.0.0.1" }, { "dnsmasq_enable", "1" } });
	write_file("/tmp/ppp/link", "ppp5");
	EXPECT_EQ(run_main(disconnected_pppoe_main, { "disconnected_pppoe", "0" }), 0);
	lines runs = commands_of({ "kill", "pppoecd" });
	// An ASSERT, because the lines below index both entries. The order matters as well: the old
	// process, known by pppoe_pid0, is killed before the new one starts.
	ASSERT_EQ(runs.size(), 2u);
	EXPECT_EQ(runs[0], "kill 4242");
	EXPECT_TRUE(runs[1].starts_with("pppoecd ixp0 -u user"));
	EXPECT_FALSE(f_exists("/tmp/ppp/link"));
	EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
	EXPECT_TRUE(ran("dnsmasq -u root -g root -C /tmp/dnsmasq.conf"));

	// A connection number with no settings of its own must still exit with 0; nothing more is
	// checked for it.
	EXPECT_EQ(run_main(disconnected_pppoe_main, { "disconnected_pppoe", "7" }), 0);
}

TEST_F(Ppp, StopsRemoveTheLinkMarker)
{
	// The marker is made afresh in each round, since the stop before should have removed it. No
	// link was started, so each stop must also cope with having nothing to stop.
	for (int (*stop)() : { stop_pppoe, stop_pppoe_dual, stop_pptp, stop_l2tp }) {
		sh("mkdir -p /tmp/ppp && touch /tmp/ppp/link");
		stop();
		EXPECT_FALSE(f_exists("/tmp/ppp/link"));
	}
}

} // namespace
