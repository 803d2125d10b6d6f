// The captive portals: wifidog's and nodogsplash's files whole and line by
// line against their option grammars, their command lines and rules, and
// what a hostile setting cannot reach.
#include <gtest/gtest.h>

#include "grammar.h"
#include "helpers.h"
#include "platform/files.h"
#include "service/ops.h"

namespace {

// Runs start_wifidog and start_splashd on settings held in nvram, then checks the files they
// write, the commands that fake recorded and the log lines. The expected files are joined from
// constant pieces in the order in which the daemons' files are written, so a comparison also fixes
// the order of the lines. The store outlives a start, so the tests that loop over a table call
// SetUp again for a fresh state, or put back by hand the settings that a case changes. This helper
// passes a written file through the portal grammar and prints the errors when there are any.
void expect_portal_grammar(const std::string &path, bool wifidog)
{
	std::vector<std::string> errors = grammar::portal_errors(read_file(path), wifidog);
	EXPECT_TRUE(errors.empty()) << path << ":\n" << ::testing::PrintToString(errors);
}

// Fixture whose settings give exactly wifidog_head, wifidog_server and wifidog_rule_sets; a change
// here must be matched in those constants.
class Wifidog : public ::testing::Test {
protected:
	void SetUp() override
	{
		defaults_store();
		fake::reset();
		// Without the removal a file from an earlier test could pass for the result of this one,
		// and the test of the disabled service would find the directory.
		sh("rm -rf /tmp/wifidog");
		// These values show up in the constants below: cafe1 as GatewayID, ixp0 as
		// ExternalInterface, br0 as GatewayInterface. Lines such as GatewayPort 2060 have no
		// setting here, so they come from the stored defaults or from start_wifidog itself.
		set_all({ { "wd_enable", "1" }, { "wan_proto", "dhcp" }, { "wan_ifname", "ixp0" }, { "wd_iface", "br0" },
			  { "wd_hostname", "auth.example.net" }, { "wd_gwid", "cafe1" }, { "wd_maclist", "00:11:22:33:44:55 00:11:22:33:44:66" } });
	}
};

// The file up to the AuthServer block. The two addresses of wd_maclist are separated by a blank in
// the setting and by a comma here.
const char wifidog_head[] = "GatewayID cafe1\n"
			    "ExternalInterface ixp0\n"
			    "GatewayInterface br0\n"
			    "GatewayPort 2060\n"
			    "HTTPDMaxConn 10\n"
			    "HTTPDName WiFiDog\n"
			    "CheckInterval 60\n"
			    "ClientTimeout 5\n"
			    "TrustedMACList 00:11:22:33:44:55,00:11:22:33:44:66\n";

// Its closing brace is the first one in the file, which the test of the user's own rule sets uses
// to find where the block ends.
const char wifidog_server[] = "AuthServer {\n"
			      "Hostname auth.example.net\n"
			      "SSLAvailable no\n"
			      "SSLPort 443\n"
			      "HTTPPort 80\n"
			      "Path /wifidog/\n"
			      "}\n";

// The rule sets written when wd_config gives none. Unknown users reach only ports 53 and 67, which
// DNS and DHCP need before a login is possible.
const char wifidog_rule_sets[] = "FirewallRuleSet validating-users {\n"
				 "FirewallRule allow to 0.0.0.0/0\n"
				 "}\n"
				 "FirewallRuleSet known-users {\n"
				 "FirewallRule allow to 0.0.0.0/0\n"
				 "}\n"
				 "FirewallRuleSet unknown-users {\n"
				 "FirewallRule allow udp port 53\n"
				 "FirewallRule allow tcp port 53\n"
				 "FirewallRule allow udp port 67\n"
				 "FirewallRule allow tcp port 67\n"
				 "}\n"
				 "FirewallRuleSet locked-users {\n"
				 "FirewallRule block to 0.0.0.0/0\n"
				 "}\n";

TEST_F(Wifidog, FileWholeCommandAndRule)
{
	start_wifidog();
	EXPECT_EQ(read_file("/tmp/wifidog/wifidog.conf"), std::string(wifidog_head) + wifidog_server + wifidog_rule_sets);
	expect_portal_grammar("/tmp/wifidog/wifidog.conf", true);
	EXPECT_EQ(file_mode("/tmp/wifidog"), 0744u);
	// Mode 0600 leaves the file to its owner alone; it can hold HTTPDPassword in plain text.
	EXPECT_EQ(file_mode("/tmp/wifidog/wifidog.conf"), 0600u);
	// The whole list is compared, so an extra command fails the test as well. The iptables rule is
	// deleted before it is inserted: a second start then replaces its rule and does not stack
	// another copy on top.
	EXPECT_EQ(fake::command_lines(), (std::vector<std::string>{
						 "insmod ipt_mark", "insmod ipt_mac", "insmod xt_mark", "insmod xt_mac",
						 "wifidog -c /tmp/wifidog/wifidog.conf",
						 "iptables -D FORWARD -i br0 -d auth.example.net -j ACCEPT",
						 "iptables -I FORWARD -i br0 -d auth.example.net -j ACCEPT" }));
}

// The realm and account of wifidog's own pages follow the AuthServer block:
// inside it wifidog would refuse them.
TEST_F(Wifidog, OwnPagesAccountAndTheUsersRuleSets)
{
	// after_server is the text expected between the AuthServer block and the rule sets. The first
	// row has all three lines, the second shows that a missing realm drops only its own line, and
	// the third that wd_auth 0 drops the account although its settings are filled.
	struct {
		settings s;
		std::string after_server;
	} cases[] = {
		{ { { "wd_auth", "1" }, { "wd_realm", "Cafe" }, { "wd_username", "admin" }, { "wd_password", "pw!1" } },
		  "HTTPDRealm Cafe\nHTTPDUserName admin\nHTTPDPassword pw!1\n" },
		{ { { "wd_auth", "1" }, { "wd_username", "admin" }, { "wd_password", "pw!1" } },
		  "HTTPDUserName admin\nHTTPDPassword pw!1\n" },
		{ { { "wd_auth", "0" }, { "wd_realm", "Cafe" }, { "wd_username", "admin" } }, "" },
	};
	for (const auto &c : cases) {
		// The store keeps what the previous row set: without this the realm "Cafe" of the first
		// row would still be there in the second, which expects no HTTPDRealm line.
		SetUp();
		set_all(c.s);
		start_wifidog();
		EXPECT_EQ(read_file("/tmp/wifidog/wifidog.conf"),
			  std::string(wifidog_head) + wifidog_server + c.after_server + wifidog_rule_sets);
		expect_portal_grammar("/tmp/wifidog/wifidog.conf", true);
	}

	SetUp();
	set_all({ { "wd_config", "FirewallRuleSet known-users {\nFirewallRule allow tcp port 80\n}\n" },
		  { "wd_messagefile", "/etc/wifidog-msg.html" }, { "wd_sslavailable", "1" } });
	start_wifidog();
	std::string conf = read_file("/tmp/wifidog/wifidog.conf");
	EXPECT_TRUE(has_line(conf, "HtmlMessageFile /etc/wifidog-msg.html"));
	EXPECT_TRUE(has_line(conf, "SSLAvailable yes"));
	// The search stops at the brace that ends the AuthServer block, and adding 2 skips the brace
	// and its line break. The rest of the file must be wd_config to the letter, so the built-in
	// rule sets may not follow it or stand before it.
	EXPECT_EQ(conf.substr(conf.find("}\n") + 2), "FirewallRuleSet known-users {\nFirewallRule allow tcp port 80\n}\n");
}

TEST_F(Wifidog, WithoutWanTheExternalInterfaceIsTheSettings)
{
	// wan_ifname is still ixp0 from SetUp, so finding eth1 in the file proves that wd_extiface is
	// used once the WAN is disabled.
	set_all({ { "wan_proto", "disabled" }, { "wd_extiface", "eth1" }, { "wd_gwid", "" }, { "router_name", "cafe2" } });
	start_wifidog();
	std::string conf = read_file("/tmp/wifidog/wifidog.conf");
	EXPECT_TRUE(has_line(conf, "ExternalInterface eth1"));
	// The identifier is the router_name, cafe2, and no longer the cafe1 of the fixture.
	EXPECT_TRUE(has_line(conf, "GatewayID cafe2"));
}

TEST_F(Wifidog, OffDoesNothing)
{
	nvram_set("wd_enable", "0");
	start_wifidog();
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_FALSE(f_exists("/tmp/wifidog"));
}

TEST_F(Wifidog, HostileValuesAreLeftOut)
{
	// One bad value a row, with the keyword whose line must then be missing. A line break would
	// start a directive of its own, a blank would add arguments to a line or to the iptables
	// command, and other rows break the form of a number or a path.
	struct {
		const char *key, *value, *absent;
	} cases[] = {
		{ "wd_hostname", "auth.example.net\nPath /x", "Hostname" },
		{ "wd_hostname", "auth.example.net -j DROP", "Hostname" },
		{ "wd_iface", "br0 -j ACCEPT", "GatewayInterface" },
		{ "wd_gwport", "2060 x", "GatewayPort" },
		{ "wd_httpdcon", "-1", "HTTPDMaxConn" },
		{ "wd_httpdname", "two words", "HTTPDName" },
		{ "wd_path", "/../etc", "Path" },
		{ "wd_messagefile", "msg.html", "HtmlMessageFile" },
		{ "wd_gwid", "my cafe", "GatewayID" },
		{ "wd_password", "a}b c", "HTTPDPassword" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + " = " + c.value);
		SetUp();
		// The account is switched on with a good password, so that HTTPDPassword would be written
		// if the bad one were not refused.
		set_all({ { "wd_auth", "1" }, { "wd_username", "admin" }, { "wd_password", "pw" } });
		// Set last, because the wd_password row has to replace the good password of the line
		// above.
		nvram_set(c.key, c.value);
		start_wifidog();
		std::string conf = read_file("/tmp/wifidog/wifidog.conf");
		// The blank after the keyword makes the match cover the whole word. The line must be
		// missing altogether: neither a shortened value nor a default takes its place.
		EXPECT_EQ(lines_of(conf, std::string(c.absent) + " "), "") << conf;
		expect_portal_grammar("/tmp/wifidog/wifidog.conf", true);
		// The log line has to name the setting, for example "wifidog: wd_gwport".
		EXPECT_TRUE(fake::logged(std::string("wifidog: ") + c.key)) << ::testing::PrintToString(fake::log_lines());
	}
	// Without a server or interface no rule is made of the rest.
	SetUp();
	nvram_set("wd_hostname", "auth.example.net -j DROP");
	start_wifidog();
	// Not even the -D that normally goes ahead of the -I may run, since both would carry the
	// refused host name.
	EXPECT_TRUE(commands_of("iptables").empty());
	// A MAC list keeps its good addresses.
	SetUp();
	// The list mixes a comma and a blank as separators; both are accepted, and only the word
	// "nonsense" is lost.
	nvram_set("wd_maclist", "00:11:22:33:44:55,nonsense 00:11:22:33:44:66");
	start_wifidog();
	EXPECT_TRUE(has_line(read_file("/tmp/wifidog/wifidog.conf"), "TrustedMACList 00:11:22:33:44:55,00:11:22:33:44:66"));
	for (const std::string &l : fake::log_lines())
		EXPECT_EQ(l.find("a}b"), std::string::npos) << "the password is not logged: " << l;
}

// Fixture that begins with an empty store, unlike Wifidog with its stored defaults, so
// start_splashd has to supply the defaults itself.
class Splashd : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		fake::reset();
		sh("rm -f /tmp/nodogsplash.conf");
		// ND_ifname is left unset on purpose of the tests below: the gateway interface then
		// follows lan_ifname, br0.
		set_all({ { "ND_enable", "1" }, { "lan_ifname", "br0" } });
	}
};

// Stops inside the preauthenticated-users block, without its closing brace, so that a test can
// append the rules of the excluded ports.
const char splash_rule_sets[] = "FirewallRuleSet authenticated-users {\n"
				"\tFirewallRule allow all\n"
				"}\n"
				"FirewallRuleSet preauthenticated-users {\n"
				"\tFirewallRule allow udp port 53\n"
				"\tFirewallRule allow tcp port 53\n";

// Opens with the brace that closes the block left open by splash_rule_sets; the two pieces are
// valid only together and in this order.
const char splash_to_router[] = "}\n"
				"FirewallRuleSet users-to-router {\n"
				"\tFirewallRule allow udp port 53\n"
				"\tFirewallRule allow tcp port 53\n"
				"\tFirewallRule allow udp port 67\n"
				"\tFirewallRule allow tcp port 22\n"
				"\tFirewallRule allow tcp port 80\n"
				"\tFirewallRule allow tcp port 443\n"
				"}\n";

// Every setting unset: the documented defaults, stored back.
TEST_F(Splashd, UnsetSettingsGiveTheDefaults)
{
	start_splashd();
	EXPECT_EQ(read_file("/tmp/nodogsplash.conf"), std::string("#\nGatewayInterface\tbr0\n") + splash_rule_sets +
							      splash_to_router +
							      "StatusPage\tstatus.html\n"
							      "SplashPage\tsplash.html\n"
							      "GatewayPort\t2050\n"
							      "MaxClients\t250\n"
							      "PreAuthIdleTimeout\t30\n"
							      "AuthIdleTimeout\t120\n"
							      "CheckInterval\t600\n"
							      "TrafficControl yes\n"
							      "DownloadLimit\t0\n"
							      "UploadLimit\t0\n");
	expect_portal_grammar("/tmp/nodogsplash.conf", false);
	// Neither setting was in the store before the start, so these values were written by
	// start_splashd.
	EXPECT_EQ(nvram_safe_get("ND_ifname"), "br0");
	EXPECT_EQ(nvram_safe_get("ND_GatewayPort"), "2050");
	EXPECT_EQ(fake::command_lines(), (std::vector<std::string>{ "insmod ifb", "insmod ipt_mark", "insmod ipt_mac",
								    "insmod xt_mark", "insmod xt_mac",
								    "nodogsplash -c /tmp/nodogsplash.conf" }));
	EXPECT_TRUE(fake::logged("nodogsplash: nocatsplash daemon successfully started"));
}

TEST_F(Splashd, SplashPageOptions)
{
	// Fills the optional settings, whose lines are missing from the default file, and changes some
	// of those that have a default.
	set_all({ { "ND_ifname", "wlan0" }, { "ND_ExcludePorts", "8080 25" }, { "ND_GatewayName", "CafeNet" },
		  { "ND_GatewayAddr", "192.168.1.1" }, { "ND_GatewayIPRange", "192.168.1.0" }, { "ND_GatewayIPRange_mask", "24" },
		  { "ND_DocumentRoot", "/jffs/www" }, { "ND_SplashPage", "welcome.html" }, { "ND_HomePage", "https://cafe.example/" },
		  { "ND_ForcedRedirect", "1" }, { "ND_MaxClients", "40" }, { "ND_dl", "2048" }, { "ND_ul", "512" },
		  { "ND_MACWhiteList", "00:11:22:33:44:55 00:11:22:33:44:66" } });
	start_splashd();
	EXPECT_EQ(read_file("/tmp/nodogsplash.conf"), std::string("#\nGatewayInterface\twlan0\n") + splash_rule_sets +
							      "\tFirewallRule allow tcp port 8080\n"
							      "\tFirewallRule allow udp port 8080\n"
							      "\tFirewallRule allow tcp port 25\n"
							      "\tFirewallRule allow udp port 25\n" +
							      splash_to_router +
							      "GatewayName\tCafeNet\n"
							      "GatewayAddress\t192.168.1.1\n"
							      "GatewayIPRange\t192.168.1.0/24\n"
							      "WebRoot\t/jffs/www\n"
							      "StatusPage\tstatus.html\n"
							      "SplashPage\twelcome.html\n"
							      "RedirectURL\thttps://cafe.example/\n"
							      "GatewayPort\t2050\n"
							      "MaxClients\t40\n"
							      "PreAuthIdleTimeout\t30\n"
							      "AuthIdleTimeout\t120\n"
							      "CheckInterval\t600\n"
							      "TrafficControl yes\n"
							      "DownloadLimit\t2048\n"
							      "UploadLimit\t512\n"
							      "AllowedMACList\t00:11:22:33:44:55,00:11:22:33:44:66\n");
	expect_portal_grammar("/tmp/nodogsplash.conf", false);

	// A forced redirect with no home page, a home page without it, a range
	// without a mask: no line.
	for (const settings &s : { settings{ { "ND_HomePage", "" } }, settings{ { "ND_ForcedRedirect", "0" } } }) {
		// Both halves of the redirect are restored before one is taken away. Otherwise the second
		// case would still lack the home page of the first and would pass without testing
		// ND_ForcedRedirect.
		set_all({ { "ND_HomePage", "https://cafe.example/" }, { "ND_ForcedRedirect", "1" } });
		set_all(s);
		start_splashd();
		EXPECT_EQ(read_file("/tmp/nodogsplash.conf").find("RedirectURL"), std::string::npos);
	}
	// The address of the range is still set from the top of the test, so the missing mask alone
	// must suppress the line.
	nvram_set("ND_GatewayIPRange_mask", "");
	start_splashd();
	EXPECT_EQ(read_file("/tmp/nodogsplash.conf").find("GatewayIPRange"), std::string::npos);
}

TEST_F(Splashd, HostileValuesAreLeftOut)
{
	// As in the wifidog table, with a piece of the expected log message added. Most rows check the
	// reason given and not just that something was logged.
	struct {
		const char *key, *value, *absent, *logged;
	} cases[] = {
		{ "ND_GatewayName", "My Cafe", "GatewayName", "ND_GatewayName \"My Cafe\" is not one word" },
		{ "ND_GatewayName", "Cafe\nGatewayPort\t1", "GatewayName", "is not one word" },
		{ "ND_HomePage", "ftp://cafe.example/", "RedirectURL", "ND_HomePage \"ftp://cafe.example/\" is not an http or https URL" },
		{ "ND_HomePage", "https://cafe.example/\"x", "RedirectURL", "is not an http or https URL" },
		{ "ND_ifname", "br0 x", "GatewayInterface", "is not an interface name" },
		{ "ND_SplashPage", "../../etc/shadow", "SplashPage", "ND_SplashPage" },
		{ "ND_DocumentRoot", "/www/../etc", "WebRoot", "is not an absolute path" },
		{ "ND_GatewayPort", "0", "GatewayPort", "is not a port" },
		{ "ND_MaxClients", "250 x", "MaxClients", "is not a number" },
		{ "ND_GatewayIPRange", "192.168.1.0 x", "GatewayIPRange", "is not an IPv4 network" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + " = " + c.value);
		SetUp();
		// Some rows need a partner setting to mean anything: without the redirect switch
		// RedirectURL would be missing anyway, and without the mask GatewayIPRange would be too.
		set_all({ { "ND_ForcedRedirect", "1" }, { "ND_GatewayIPRange_mask", "24" }, { "ND_DocumentRoot", "/www" } });
		nvram_set(c.key, c.value);
		start_splashd();
		std::string conf = read_file("/tmp/nodogsplash.conf");
		// This file separates keyword and value by a tab, where wifidog's uses a blank.
		EXPECT_EQ(lines_of(conf, std::string(c.absent) + "\t"), "") << conf;
		expect_portal_grammar("/tmp/nodogsplash.conf", false);
		EXPECT_TRUE(fake::logged(c.logged)) << ::testing::PrintToString(fake::log_lines());
	}
	SetUp();
	// Three words: 8080 is good, "25;reboot" is not a number as a whole, and 70000 is above 65535,
	// the highest port.
	nvram_set("ND_ExcludePorts", "8080 25;reboot 70000");
	start_splashd();
	std::string conf = read_file("/tmp/nodogsplash.conf");
	// The text runs from the last fixed rule to the head of the next rule set, so no other rule
	// can stand between them.
	EXPECT_NE(conf.find("\tFirewallRule allow tcp port 53\n\tFirewallRule allow tcp port 8080\n"
			    "\tFirewallRule allow udp port 8080\n}\nFirewallRuleSet users-to-router"),
		  std::string::npos)
		<< conf;
	// Catches a parser that would read the leading digits of "25;reboot" and open port 25.
	EXPECT_EQ(conf.find("port 25"), std::string::npos);
	EXPECT_TRUE(fake::logged("ND_ExcludePorts: \"25;reboot\" is not a port, left out"));
	EXPECT_TRUE(fake::logged("ND_ExcludePorts: \"70000\" is not a port, left out"));
}

TEST_F(Splashd, FailedStartIsSaid)
{
	// Makes the faked nodogsplash end with status 1, the number that the log line must repeat.
	fake::script("nodogsplash", 1);
	start_splashd();
	EXPECT_TRUE(fake::logged("nodogsplash: nocatsplash daemon failed to start (status 1)"));
	EXPECT_FALSE(fake::logged("successfully started"));
	nvram_set("ND_enable", "0");
	// Clears the commands of the failed start, which would otherwise be found by the check below.
	fake::reset();
	start_splashd();
	EXPECT_TRUE(fake::commands().empty());
}

} // namespace
