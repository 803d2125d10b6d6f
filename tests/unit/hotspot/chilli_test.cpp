// The hotspot gateway: chilli's two files whole and line by line against
// its option grammar, the link scripts in a kernel's tables, the hosted
// mode's one-time steps, the daemon's start, reload and stop, and what a
// hostile setting cannot reach.
#include <gtest/gtest.h>

#include <cstdio>

#include "grammar.h"
#include "helpers.h"
#include "platform/files.h"
#include "service/ops.h"

namespace {

// SetUp() is also called by hand inside the looping tests, once for each case, so it has to work
// on a machine that earlier cases have already used and not just on a fresh one.
class Chilli : public ::testing::Test {
protected:
	void SetUp() override
	{
		defaults_store();
		fake::reset();
		fake::board(10511, "02:4C:41:42:00:01");
		// The tests check that files are absent as well as present: /tmp/chilli must not exist
		// after a start with both modes off, and a missing con-down.sh must be created. A leftover
		// from an earlier test would spoil those checks.
		sh("rm -rf /tmp/chilli /var/run/chilli1 /jffs/etc /tmp/cron.d /tmp/bin");
		set_all({ { "wan_proto", "dhcp" }, { "wan_ifname", "ixp0" }, { "wan_ipaddr", "10.99.0.2" }, { "cron_enable", "0" } });
	}
	// pkill exits with 1 when no process matches, which is the usual case here; the closing true
	// gives the shell line a zero status either way.
	void TearDown() override { sh("pkill -x chilli; true"); }
};

// The values are picked for their edge cases. chilli_uamallowed separates its items with both a
// comma and a blank, chilli_uamsecret holds a #, and fon_userlist has an entry without = and one
// with two of them.
const settings gateway = {
	{ "chilli_enable", "1" },
	{ "chilli_interface", "wlan0" },
	{ "chilli_radius", "10.0.0.2" },
	{ "chilli_backup", "radius2.example.net" },
	{ "chilli_pass", "s3cret!" },
	{ "chilli_url", "https://portal.example.net/hotspotlogin.cgi" },
	{ "chilli_dns1", "9.9.9.9" },
	{ "sv_localdns", "192.168.1.1" },
	{ "chilli_uamsecret", "uam#secret" },
	{ "chilli_uamanydns", "1" },
	{ "chilli_uamallowed", "www.example.org,10.5.0.0/16 192.0.2.7" },
	{ "chilli_uamdomain", "example.org example.com" },
	{ "chilli_net", "192.168.182.0/24" },
	{ "chilli_macauth", "1" },
	{ "chilli_802.1Xauth", "1" },
	{ "chilli_radiusnasid", "nas01" },
	{ "fon_userlist", "ann=pw1 bob nobody=x=y" },
};

// Compared as one string, so the order of the lines counts too. The two lists are written
// differently: chilli_uamallowed becomes one line joined with commas, while chilli_uamdomain gives
// one line per domain. The macpasswd line comes along with macauth, though the gateway settings
// give no value for it.
const char gateway_conf[] = "ipup /tmp/chilli/ip-up.sh\n"
			    "ipdown /tmp/chilli/ip-down.sh\n"
			    "radiusserver1 10.0.0.2\n"
			    "radiusserver2 radius2.example.net\n"
			    "radiussecret s3cret!\n"
			    "dhcpif wlan0\n"
			    "uamserver https://portal.example.net/hotspotlogin.cgi\n"
			    "localusers /tmp/chilli/fonusers.local\n"
			    "dns1 9.9.9.9\n"
			    "dns2 192.168.1.1\n"
			    "uamsecret uam#secret\n"
			    "uamanydns\n"
			    "uamallowed www.example.org,10.5.0.0/16,192.0.2.7\n"
			    "uamdomain example.org\n"
			    "uamdomain example.com\n"
			    "net 192.168.182.0/24\n"
			    "macauth\n"
			    "macpasswd password\n"
			    "eapolenable\n"
			    "radiusnasid nas01\n";

// Each rule is deleted before it is inserted, so running the script again leaves one copy and not
// two. $DEV, $NET and $MASK stay as shell variables because their values are known only when the
// script runs, while wlan0, ixp0 and the WAN address are filled in when the file is written.
const char gateway_ipup[] = "#!/bin/sh\n"
			    "iptables -D INPUT -i $DEV -j ACCEPT\n"
			    "iptables -D FORWARD -i $DEV -j ACCEPT\n"
			    "iptables -D FORWARD -o $DEV -j ACCEPT\n"
			    "iptables -I INPUT -i $DEV -j ACCEPT\n"
			    "iptables -I FORWARD -i $DEV -j ACCEPT\n"
			    "iptables -I FORWARD -o $DEV -j ACCEPT\n"
			    "iptables -t filter -D INPUT -i wlan0 ! -s $NET/$MASK -j DROP\n"
			    "iptables -t filter -I INPUT -i wlan0 ! -s $NET/$MASK -j DROP\n"
			    "iptables -t nat -D POSTROUTING -o ixp0 -s $NET/$MASK -j SNAT --to-source=10.99.0.2\n"
			    "iptables -t nat -I POSTROUTING -o ixp0 -s $NET/$MASK -j SNAT --to-source=10.99.0.2\n"
			    "echo 1 > /proc/sys/net/ipv4/conf/wlan0/rp_filter\n";

// These are the -D lines of gateway_ipup in the same order. A rule added to one script needs its
// partner in the other, or it stays in the tables after the link goes down. The rp_filter setting
// is not turned back.
const char gateway_ipdown[] = "#!/bin/sh\n"
			      "iptables -D INPUT -i $DEV -j ACCEPT\n"
			      "iptables -D FORWARD -i $DEV -j ACCEPT\n"
			      "iptables -D FORWARD -o $DEV -j ACCEPT\n"
			      "iptables -t filter -D INPUT -i wlan0 ! -s $NET/$MASK -j DROP\n"
			      "iptables -t nat -D POSTROUTING -o ixp0 -s $NET/$MASK -j SNAT --to-source=10.99.0.2\n";

// Prints each offending line with its number and reason. An empty text has no lines that could
// fail, so this check alone does not show that a file was written; callers also look for
// particular lines or log messages.
void expect_grammar(const std::string &path)
{
	std::vector<std::string> errors = grammar::chilli_errors(read_file(path));
	EXPECT_TRUE(errors.empty()) << path << ":\n" << ::testing::PrintToString(errors);
}

TEST_F(Chilli, GatewayFilesWholeAndInChillisGrammar)
{
	set_all(gateway);
	// The value carries CR LF line ends, as a browser's text field sends them, to show that only
	// the LF reaches the file and the stored setting.
	nvram_set("chilli_additional", "uamport 3990\r\nlease 3600\r\n");
	start_chilli();
	std::string conf = read_file("/tmp/chilli/chilli.conf");
	EXPECT_EQ(conf, std::string(gateway_conf) + "uamport 3990\nlease 3600\n");
	// The grammar is run on the constant and not on conf, because uamport and lease are the user's
	// own options and are not in the table of chilli(); they would be reported as unknown.
	EXPECT_EQ(grammar::chilli_errors(gateway_conf), std::vector<std::string>{});
	EXPECT_EQ(read_file("/tmp/chilli/ip-up.sh"), gateway_ipup);
	EXPECT_EQ(read_file("/tmp/chilli/ip-down.sh"), gateway_ipdown);
	// An entry is split at its first =, so nobody=x=y gives user nobody with password x=y. The
	// entry bob has no = and is left out.
	EXPECT_EQ(read_file("/tmp/chilli/fonusers.local"), "ann:pw1\nnobody:x=y\n");
	// The user's options are stored back without their carriage returns.
	EXPECT_EQ(nvram_safe_get("chilli_additional"), "uamport 3990\nlease 3600\n");

	// chilli.conf holds the RADIUS and UAM secrets and fonusers.local the passwords, so only the
	// owner may read them. The scripts need the execute bit as well, hence 0700.
	EXPECT_EQ(file_mode("/tmp/chilli"), 0700u);
	EXPECT_EQ(file_mode("/tmp/chilli/chilli.conf"), 0600u);
	EXPECT_EQ(file_mode("/tmp/chilli/fonusers.local"), 0600u);
	EXPECT_EQ(file_mode("/tmp/chilli/ip-up.sh"), 0700u);
	EXPECT_EQ(file_mode("/tmp/chilli/ip-down.sh"), 0700u);
	EXPECT_FALSE(f_exists("/tmp/chilli/hotss.conf"));

	std::vector<std::string> starts = commands_of("chilli ");
	// ASSERT and not EXPECT: the test has to end here if no start was recorded, since starts[0]
	// would read past the end of an empty vector.
	ASSERT_EQ(starts.size(), 1u);
	EXPECT_EQ(starts[0], "chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c /tmp/chilli/chilli.conf");
	// The daemon's start has to be the last command recorded. If start_chilli() ever runs
	// something after it, this would look at the wrong command's environment.
	const recorded_command &run = fake::commands().back();
	EXPECT_NE(std::find(run.env.begin(), run.env.end(), "CHILLISTATEDIR=/var/run/chilli1"), run.env.end());
	EXPECT_EQ(file_mode("/var/run/chilli1"), 0700u);
	EXPECT_EQ(commands_of("insmod"), std::vector<std::string>{ "insmod tun" });
	EXPECT_TRUE(fake::logged("chillispot: daemon successfully started"));
	// chilli_def_enable is the hosted mode's note of how the gateway switch stood before, so a
	// start in gateway mode alone must not leave one.
	EXPECT_FALSE(nvram_exists("chilli_def_enable"));
}

// The link scripts as chilli runs them, with its device, network and mask,
// put their rules in a kernel's tables and take them out again.
TEST_F(Chilli, LinkScriptsInTheKernel)
{
	set_all(gateway);
	start_chilli();
	// unshare -n gives the scripts a network namespace of their own, so the machine's own tables
	// stay untouched. The veth pair provides a wlan0, without which the rp_filter path would not
	// exist. Errors of ip-up.sh are hidden because its first deletes find nothing to delete. The
	// steps are joined with &&, so a failing one means the word after is never printed.
	std::string out = sh_out("unshare -n sh -c 'ip link add wlan0 type veth peer name wlan0p && "
				 "export DEV=tun0 NET=192.168.182.0 MASK=255.255.255.0 && "
				 "sh /tmp/chilli/ip-up.sh 2>/dev/null && sh /tmp/chilli/ip-up.sh 2>/dev/null && "
				 "iptables-save && echo rp_filter=$(cat /proc/sys/net/ipv4/conf/wlan0/rp_filter) && "
				 "sh /tmp/chilli/ip-down.sh && echo after && iptables-save'");
	size_t after = out.find("\nafter\n");
	ASSERT_NE(after, std::string::npos) << out;
	// The newline before the marker goes into both halves: up keeps it as the end of its last
	// line, rp_filter=1, and down begins with it.
	std::string up = out.substr(0, after + 1), down = out.substr(after);
	for (const char *rule : { "-A INPUT ! -s 192.168.182.0/24 -i wlan0 -j DROP", "-A INPUT -i tun0 -j ACCEPT",
				  "-A FORWARD -i tun0 -j ACCEPT", "-A FORWARD -o tun0 -j ACCEPT",
				  "-A POSTROUTING -s 192.168.182.0/24 -o ixp0 -j SNAT --to-source 10.99.0.2" }) {
		// Run twice, each rule is there once.
		std::string text = "\n" + up, line = "\n" + std::string(rule) + "\n";
		// The newlines around the rule make it match a whole line only. This check has to stand
		// beside the next one, because find and rfind also agree when both find nothing.
		EXPECT_NE(text.find(line), std::string::npos) << rule << "\n" << up;
		EXPECT_EQ(text.find(line), text.rfind(line)) << rule;
		EXPECT_FALSE(has_line(down, rule)) << rule << "\n" << down;
	}
	EXPECT_TRUE(has_line(up, "rp_filter=1")) << up;
}

TEST_F(Chilli, RuleTargetsFollowTheLogLevel)
{
	// log_level counts only while log_enable is 1: the first case has level 2 but still gets the
	// plain targets. From level 1 the drops are logged, and at level 2 the accepts are too.
	struct {
		const char *log_enable, *log_level, *accept, *drop;
	} cases[] = {
		{ "0", "2", "ACCEPT", "DROP" },
		{ "1", "0", "ACCEPT", "DROP" },
		{ "1", "1", "ACCEPT", "logdrop" },
		{ "1", "2", "logaccept", "logdrop" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.log_enable) + "/" + c.log_level);
		SetUp();
		set_all(gateway);
		set_all({ { "log_enable", c.log_enable }, { "log_level", c.log_level } });
		start_chilli();
		std::string up = read_file("/tmp/chilli/ip-up.sh");
		// This picks the three $DEV rules. The DROP rule names its table with -t filter ahead of
		// -I, so it is checked on its own below.
		EXPECT_EQ(lines_of(up, "iptables -I"),
			  std::string("iptables -I INPUT -i $DEV -j ") + c.accept + "\niptables -I FORWARD -i $DEV -j " + c.accept +
				  "\niptables -I FORWARD -o $DEV -j " + c.accept + "\n");
		EXPECT_TRUE(has_line(up, std::string("iptables -t filter -I INPUT -i wlan0 ! -s $NET/$MASK -j ") + c.drop));
	}
}

TEST_F(Chilli, NoWanMasqueradesAndTheLanBridgeHasNoInputRule)
{
	set_all(gateway);
	// SNAT needs a fixed WAN address to write into the rule. With the WAN disabled there is none,
	// so the rule uses MASQUERADE, which takes the address of the outgoing interface, and names no
	// -o interface. On br0 the DROP rule for foreign sources is missing, but rp_filter is still
	// set.
	set_all({ { "wan_proto", "disabled" }, { "chilli_interface", "br0" } });
	start_chilli();
	EXPECT_EQ(read_file("/tmp/chilli/ip-up.sh"), "#!/bin/sh\n"
						     "iptables -D INPUT -i $DEV -j ACCEPT\n"
						     "iptables -D FORWARD -i $DEV -j ACCEPT\n"
						     "iptables -D FORWARD -o $DEV -j ACCEPT\n"
						     "iptables -I INPUT -i $DEV -j ACCEPT\n"
						     "iptables -I FORWARD -i $DEV -j ACCEPT\n"
						     "iptables -I FORWARD -o $DEV -j ACCEPT\n"
						     "iptables -t nat -D POSTROUTING -s $NET/$MASK -j MASQUERADE\n"
						     "iptables -t nat -I POSTROUTING -s $NET/$MASK -j MASQUERADE\n"
						     "echo 1 > /proc/sys/net/ipv4/conf/br0/rp_filter\n");
	EXPECT_EQ(lines_of(read_file("/tmp/chilli/ip-down.sh"), "iptables -t nat"),
		  "iptables -t nat -D POSTROUTING -s $NET/$MASK -j MASQUERADE\n");
}

// The DNS servers chilli hands out, in each mode.
TEST_F(Chilli, DnsServers)
{
	struct {
		const char *name;
		settings s;
		const char *gateway, *hosted;
	} cases[] = {
		{ "own server, no local one", { { "chilli_dns1", "9.9.9.9" }, { "sv_localdns", "0.0.0.0" }, { "altdns1", "8.8.8.8" } },
		  "dns1 9.9.9.9\n", "" },
		{ "the WAN's first two", { { "wan_get_dns", "10.0.0.1 10.0.0.2 10.0.0.3" }, { "wan_dns", "10.0.0.5" } },
		  "dns1 10.0.0.1\ndns2 10.0.0.2\n", "dns1 10.0.0.1\ndns2 10.0.0.2\n" },
		{ "the user's WAN servers", { { "wan_get_dns", "0.0.0.0" }, { "wan_dns", "10.0.0.5" } }, "dns1 10.0.0.5\n",
		  "dns1 10.0.0.5\n" },
		{ "local and alternative", { { "sv_localdns", "192.168.1.1" }, { "altdns1", "8.8.8.8" } },
		  "dns1 192.168.1.1\ndns2 8.8.8.8\n", "dns1 192.168.1.1\ndns2 8.8.8.8\n" },
		{ "the alternative alone", { { "altdns1", "8.8.8.8" } }, "dns2 8.8.8.8\n", "" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		set_all({ { "chilli_enable", "1" }, { "chilli_interface", "wlan0" } });
		set_all(c.s);
		start_chilli();
		EXPECT_EQ(lines_of(read_file("/tmp/chilli/chilli.conf"), "dns"), c.gateway);
		// There is no SetUp() between the two starts, so the hosted file is built from the same
		// DNS settings as the gateway's.
		set_all({ { "hotss_enable", "1" }, { "hotss_interface", "wlan0" }, { "hotss_remotekey", "123456789012" } });
		start_chilli();
		EXPECT_EQ(lines_of(read_file("/tmp/chilli/hotss.conf"), "dns"), c.hosted);
	}
}

// digest byte k plus byte k+1, modulo 100, for k = 0..5, from md5sum.
std::string expected_key(const std::string &mac)
{
	// Six sums of neighbouring bytes need seven bytes, which are 14 hex digits. printf adds no
	// newline, as that would change the digest.
	std::string hex = sh_line("printf %s '" + mac + "' | md5sum | cut -c1-14");
	std::string key;
	for (int k = 0; k < 6; k++) {
		int a = std::stoi(hex.substr(2 * k, 2), nullptr, 16), b = std::stoi(hex.substr(2 * k + 2, 2), nullptr, 16);
		char two[8];
		// Bytes ff and 2a give 255 + 42 = 297 and so 97; a sum of 105 gives 05. The leading zero
		// has to stay, or the key would be shorter than 12 digits.
		snprintf(two, sizeof two, "%02d", (a + b) % 100);
		key += two;
	}
	return key;
}

// There is no hotss_remotekey here, which is what makes the first start create a key and register.
// Tests that do not want this add a key of their own.
const settings hosted = {
	{ "hotss_enable", "1" },
	{ "hotss_interface", "wlan0" },
	{ "hotss_operatorid", "op1" },
	{ "hotss_locationid", "7" },
	{ "hotss_sharedsecret", "sharedS" },
	{ "hotss_net", "192.168.182.0/24" },
	{ "hotss_uamenable", "1" },
	{ "hotss_uamallowed", "www.example.org" },
	{ "hotss_uamdomain", "example.org" },
	{ "wl0_hwaddr", "00:11:22:33:44:55" },
	{ "wan_get_dns", "10.99.0.1 10.99.0.9 10.99.0.10" },
	// USB storage mounted at /jffs: the user's connection hooks.
	{ "usb_enable", "1" },
	{ "usb_storage", "1" },
	{ "usb_automnt", "1" },
	{ "usb_mntpoint", "jffs" },
};

// The user's own uamallowed and uamdomain lines come ahead of the fixed ones and do not replace
// them. hotss_sharedsecret fills both radiussecret and uamsecret, and the operator and location
// are joined to op1_7.
const char hosted_conf[] =
	"conup /jffs/etc/chilli/con-up.sh\n"
	"condown /jffs/etc/chilli/con-down.sh\n"
	"ipup /tmp/chilli/ip-up.sh\n"
	"ipdown /tmp/chilli/ip-down.sh\n"
	"radiusserver1 radius.hotspotsystem.com\n"
	"radiusserver2 radius2.hotspotsystem.com\n"
	"radiussecret sharedS\n"
	"dhcpif wlan0\n"
	"net 192.168.182.0/24\n"
	"uamserver https://customer.hotspotsystem.com/customer/hotspotlogin.php\n"
	"dns1 10.99.0.1\n"
	"dns2 10.99.0.9\n"
	"uamsecret sharedS\n"
	"uamanydns\n"
	"radiusnasid op1_7\n"
	"uamhomepage https://customer.hotspotsystem.com/customer/index.php?operator=op1&location=7\n"
	"coaport 3799\n"
	"coanoipcheck\n"
	"domain hotspotsystem.com\n"
	"uamallowed www.example.org\n"
	"uamdomain example.org\n"
	"uamallowed www.paypal.com,customer.hotspotsystem.com\n"
	"uamallowed 64.4.240.0/21\n"
	"uamallowed 66.211.160.0/19\n"
	"uamallowed 173.0.80.0/20\n"
	"uamallowed 91.243.72.0/23\n"
	"uamallowed www.paypalobjects.com,secure.worldpay.com,checkout.stripe.com\n"
	"uamdomain paypal.com,paypalobjects.com,paypal.me\n"
	"uamdomain worldpay.com,rbsworldpay.com\n"
	"uamdomain hotspotsystem.com,stripe.com,stripe.network\n"
	"interval 300\n";

TEST_F(Chilli, HostedFirstStartRegistersOnceAndSwitchesTheGatewayOn)
{
	set_all(hosted);
	// The fixture turns cron off; the check-in job and the scheduler's restart need it on.
	nvram_set("cron_enable", "1");
	sh("mkdir -p /jffs/etc/chilli && echo 'logger up' > /jffs/etc/chilli/con-up.sh");
	start_chilli();
	EXPECT_EQ(read_file("/tmp/chilli/hotss.conf"), hosted_conf);
	expect_grammar("/tmp/chilli/hotss.conf");
	EXPECT_EQ(file_mode("/tmp/chilli/hotss.conf"), 0600u);
	EXPECT_FALSE(f_exists("/tmp/chilli/chilli.conf"));

	// The gateway was off when the scripts were written: no rule for the
	// interface yet.
	std::string up = read_file("/tmp/chilli/ip-up.sh");
	EXPECT_EQ(up.find("wlan0"), std::string::npos) << up;
	EXPECT_EQ(nvram_safe_get("chilli_enable"), "1");
	// The 0 records that the gateway was off before the hosted mode switched it on. ModeSwitches
	// shows how it is used to put chilli_enable back.
	EXPECT_EQ(nvram_safe_get("chilli_def_enable"), "0");
	EXPECT_EQ(nvram_safe_get("hotss_preconfig"), "1");
	EXPECT_EQ(nvram_safe_get("wl0_ssid"), "HSS-op1_7");

	// Two different addresses are in play: the key is made from the board's MAC given in SetUp(),
	// while the registration request carries wl0_hwaddr, with dashes in place of the colons.
	std::string key = expected_key("02:4C:41:42:00:01");
	EXPECT_EQ(nvram_safe_get("hotss_remotekey"), key);
	std::vector<std::string> wget = commands_of("/usr/bin/wget");
	ASSERT_EQ(wget.size(), 1u);
	EXPECT_EQ(wget[0], "/usr/bin/wget -q -T 10 -t 1 -O - http://customer.hotspotsystem.com/up.php?mac=00-11-22-33-44-55"
			   "&operator=op1&location=7&remotekey=" + key);

	// The user's hook stays, the missing one is made; both 0700.
	EXPECT_EQ(read_file("/jffs/etc/chilli/con-up.sh"), "logger up\n");
	EXPECT_EQ(read_file("/jffs/etc/chilli/con-down.sh"), "#!/bin/sh\n");
	EXPECT_EQ(file_mode("/jffs/etc/chilli/con-up.sh"), 0700u);
	EXPECT_EQ(file_mode("/jffs/etc/chilli/con-down.sh"), 0700u);

	// The scheduler is restarted around the file, with the check-in job.
	EXPECT_EQ(commands_of("cron"), std::vector<std::string>{ "cron" });
	EXPECT_NE(read_file("/tmp/cron.d/hotss_checkalive").find("nasid=op1_7"), std::string::npos);
	EXPECT_EQ(commands_of("chilli ").back(),
		  "chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c /tmp/chilli/hotss.conf");
	EXPECT_TRUE(fake::logged("chillispot: daemon successfully started"));
	EXPECT_TRUE(fake::logged("hotspotsystem: daemon successfully started"));

	// The next start: the interface's rules, no new key, no registration,
	// the SSID left as the user may have changed it.
	fake::reset();
	nvram_set("wl0_ssid", "mine");
	start_chilli();
	up = read_file("/tmp/chilli/ip-up.sh");
	EXPECT_TRUE(has_line(up, "iptables -t filter -I INPUT -i wlan0 ! -s $NET/$MASK -j DROP")) << up;
	EXPECT_TRUE(has_line(up, "echo 1 > /proc/sys/net/ipv4/conf/wlan0/rp_filter")) << up;
	EXPECT_EQ(nvram_safe_get("hotss_remotekey"), key);
	EXPECT_TRUE(commands_of("/usr/bin/wget").empty());
	EXPECT_EQ(nvram_safe_get("wl0_ssid"), "mine");
}

TEST_F(Chilli, HostedPortalOptions)
{
	set_all(hosted);
	// The custom host replaces the default one in uamserver, in uamhomepage and in the first fixed
	// uamallowed line. hotss_customsplash adds &forward=1 to the home page.
	set_all({ { "hotss_remotekey", "123456789012" }, { "hotss_customuam", "portal.example.net" },
		  { "hotss_customuamproto", "http" }, { "hotss_customsplash", "1" }, { "hotss_uamenable", "0" } });
	start_chilli();
	std::string conf = read_file("/tmp/chilli/hotss.conf");
	EXPECT_TRUE(has_line(conf, "uamserver http://portal.example.net/customer/hotspotlogin.php")) << conf;
	EXPECT_TRUE(has_line(conf, "uamhomepage http://portal.example.net/customer/index.php?operator=op1&location=7&forward=1"));
	EXPECT_TRUE(has_line(conf, "uamallowed www.paypal.com,portal.example.net"));
	EXPECT_FALSE(has_line(conf, "uamallowed www.example.org")) << "the user's walled garden is off";
	expect_grammar("/tmp/chilli/hotss.conf");

	// hotss_customsplash is still 1 here, so this also shows that hotss_loginonsplash wins over
	// it.
	nvram_set("hotss_loginonsplash", "1");
	start_chilli();
	EXPECT_EQ(read_file("/tmp/chilli/hotss.conf").find("uamhomepage"), std::string::npos);

	// The preset SSID holds the 32 bytes an SSID can.
	set_all({ { "hotss_preconfig", "0" }, { "hotss_operatorid", std::string(40, 'o') } });
	start_chilli();
	EXPECT_EQ(nvram_safe_get("wl0_ssid"), "HSS-" + std::string(28, 'o'));
}

TEST_F(Chilli, ModeSwitches)
{
	// The hosted mode had switched the gateway on and is off now.
	set_all({ { "chilli_enable", "1" }, { "chilli_def_enable", "0" }, { "hotss_enable", "0" } });
	start_chilli();
	EXPECT_EQ(nvram_safe_get("chilli_enable"), "0");
	EXPECT_FALSE(nvram_exists("chilli_def_enable"));
	EXPECT_TRUE(commands_of("chilli").empty());
	EXPECT_FALSE(f_exists("/tmp/chilli"));

	// Both off.
	nvram_set("chilli_def_enable", "0");
	start_chilli();
	EXPECT_FALSE(nvram_exists("chilli_def_enable"));
	// Nothing has cleared the record since SetUp(), so this covers both starts above.
	EXPECT_TRUE(fake::commands().empty());

	// From hosted to gateway with no daemon running: the hosted file left
	// behind is not taken.
	set_all(hosted);
	nvram_set("hotss_remotekey", "123456789012");
	start_chilli();
	ASSERT_TRUE(f_exists("/tmp/chilli/hotss.conf"));
	// A chilli_def_enable of 1 means the gateway was already on before the hosted mode, so it
	// stays on when that mode ends.
	set_all({ { "hotss_enable", "0" }, { "chilli_def_enable", "1" }, { "chilli_interface", "wlan1" } });
	fake::reset();
	start_chilli();
	EXPECT_EQ(commands_of("chilli ").back(),
		  "chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c /tmp/chilli/chilli.conf");
	EXPECT_FALSE(f_exists("/tmp/chilli/hotss.conf"));
}

TEST_F(Chilli, RunningDaemonRereadsItsFileAndStopRemovesTheFiles)
{
	set_all(gateway);
	run_daemon("chilli");
	// Without a live process the checks below would be testing a first start and not a reload.
	ASSERT_GT(sh_line("pidof chilli").size(), 0u);
	start_chilli();
	EXPECT_TRUE(commands_of("chilli ").empty()) << "a running daemon is not started again";
	EXPECT_TRUE(fake::logged("chilli: config reloaded"));
	EXPECT_TRUE(f_exists("/tmp/chilli/chilli.conf"));

	stop_chilli();
	EXPECT_EQ(sh_line("pidof chilli"), "");
	for (const char *f : { "/tmp/chilli/chilli.conf", "/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh", "/var/run/chilli1" })
		EXPECT_FALSE(f_exists(f)) << f;

	// With no daemon running the stop leaves the files.
	start_chilli();
	// The start above was only recorded and launched no process, so this stop finds no daemon.
	stop_chilli();
	EXPECT_TRUE(f_exists("/tmp/chilli/chilli.conf"));
}

// A value that is not of its kind is left out with a log line; chilli's
// file keeps to its grammar whatever the settings hold, and no secret
// reaches a command line or the log.
TEST_F(Chilli, HostileValuesAreLeftOut)
{
	// absent is the option that must not appear, logged a part of the expected message. The
	// messages for chilli_pass and chilli_uamsecret leave the value out because it is a secret.
	// Other values are quoted, with a newline shown as \x0a so that it cannot split the log line.
	// The first value would otherwise add a radiussecret line of its own to the file.
	struct {
		const char *key, *value, *absent, *logged;
	} cases[] = {
		{ "chilli_radius", "10.0.0.2\nradiussecret x", "radiusserver1", "chilli_radius \"10.0.0.2\\x0aradiussecret x\" is no host" },
		{ "chilli_pass", "two words", "radiussecret", "chilli_pass is not one word" },
		{ "chilli_pass", "quo\"te", "radiussecret", "chilli_pass is not one word" },
		{ "chilli_url", "ftp://portal.example.net/login", "uamserver", "chilli_url \"ftp://portal.example.net/login\" is not an http or https URL" },
		{ "chilli_url", "javascript:alert(1)", "uamserver", "is not an http or https URL" },
		{ "chilli_url", "https://portal.example.net/a b", "uamserver", "is not an http or https URL" },
		{ "chilli_url", "https://portal.example.net/'x", "uamserver", "is not an http or https URL" },
		{ "chilli_interface", "wlan0 -j ACCEPT", "dhcpif", "chilli_interface \"wlan0 -j ACCEPT\" is not an interface name" },
		{ "chilli_net", "192.168.182.0/24 x", "net", "is not an IPv4 address or network" },
		{ "chilli_uamsecret", "a\\b", "uamsecret", "chilli_uamsecret is not one word" },
		{ "chilli_radiusnasid", "nas\r\nuamanydns", "radiusnasid", "is not one word" },
		{ "chilli_dns1", "9.9.9.9 -x", "dns1 9.9.9.9", "chilli_dns1 \"9.9.9.9 -x\" is not an IPv4 address" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + " = " + c.value);
		SetUp();
		set_all(gateway);
		nvram_set(c.key, c.value);
		start_chilli();
		std::string conf = read_file("/tmp/chilli/chilli.conf");
		EXPECT_EQ(lines_of(conf, std::string(c.absent) + " "), "") << conf;
		EXPECT_TRUE(fake::logged(c.logged)) << ::testing::PrintToString(fake::log_lines());
		expect_grammar("/tmp/chilli/chilli.conf");
	}

	// Lists keep their good items.
	SetUp();
	set_all(gateway);
	// In each list one item holds: "x has a quote, /33 is longer than an IPv4 prefix can be, and
	// bad_domain has an underscore. The user a:b is refused because the colon separates user and
	// password in fonusers.local. Entries are counted from 1 in the log.
	set_all({ { "chilli_uamallowed", "www.example.org,\"x 10.0.0.0/33" }, { "chilli_uamdomain", "good.example bad_domain" },
		  { "fon_userlist", "a:b=c ok=pw" }, { "chilli_interface", "wlan0;reboot" } });
	start_chilli();
	std::string conf = read_file("/tmp/chilli/chilli.conf");
	EXPECT_TRUE(has_line(conf, "uamallowed www.example.org")) << conf;
	EXPECT_EQ(lines_of(conf, "uamdomain"), "uamdomain good.example\n");
	EXPECT_EQ(read_file("/tmp/chilli/fonusers.local"), "ok:pw\n");
	EXPECT_TRUE(fake::logged("fon_userlist: entry 1 is no user=password pair of words, left out"));
	// The name is refused as a whole; its good beginning, wlan0, must not turn up in a rule
	// either.
	EXPECT_EQ(read_file("/tmp/chilli/ip-up.sh").find("wlan0"), std::string::npos);
	expect_grammar("/tmp/chilli/chilli.conf");

	for (const recorded_command &cmd : fake::commands())
		for (const std::string &w : cmd.argv)
			EXPECT_EQ(w.find("s3cret"), std::string::npos) << w;
	for (const std::string &l : fake::log_lines())
		EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST_F(Chilli, HostedValuesThatCannotGoIntoNamesOrAddresses)
{
	set_all(hosted);
	// The & and = in the operator would add a parameter to the portal's and the registration's
	// query strings. The slash in hotss_customuam would change the path, so the default host is
	// used instead.
	set_all({ { "hotss_operatorid", "op1&x=1" }, { "hotss_customuamproto", "ftp" }, { "hotss_customuam", "evil.example/x" },
		  { "hotss_sharedsecret", "two words" } });
	start_chilli();
	std::string conf = read_file("/tmp/chilli/hotss.conf");
	EXPECT_TRUE(has_line(conf, "uamserver https://customer.hotspotsystem.com/customer/hotspotlogin.php")) << conf;
	// One bad setting takes several lines with it: the operator is part of radiusnasid and
	// uamhomepage, and the shared secret is the value of both radiussecret and uamsecret.
	for (const char *absent : { "radiusnasid", "uamhomepage", "radiussecret", "uamsecret" })
		EXPECT_EQ(lines_of(conf, absent), "") << absent;
	expect_grammar("/tmp/chilli/hotss.conf");
	EXPECT_TRUE(fake::logged("hotss_customuamproto \"ftp\" is not http or https, https used"));
	EXPECT_TRUE(fake::logged("hotss_customuam \"evil.example/x\" is no host name"));
	EXPECT_TRUE(fake::logged("hotss_sharedsecret is not one word"));
	// A refused secret counts as an empty one from then on, so both messages are logged.
	EXPECT_TRUE(fake::logged("hotss_sharedsecret is not set"));
	// No SSID preset and no registration with such an identity; the key is
	// made all the same.
	EXPECT_FALSE(nvram_match("hotss_preconfig", "1"));
	EXPECT_TRUE(commands_of("/usr/bin/wget").empty());
	EXPECT_EQ(nvram_safe_get("hotss_remotekey").size(), 12u);
	EXPECT_TRUE(fake::logged("not registered"));
}

} // namespace
