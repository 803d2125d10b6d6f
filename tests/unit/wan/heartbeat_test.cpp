// The heartbeat login: bpalogin's configuration, the login server, and the
// login client's connect and disconnect events.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "wan/wan.h"

namespace {

class Heartbeat : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		sh("rm -rf /tmp/ppp /tmp/bpalogin.conf /tmp/hb_connect_success");
		fake::board(10511, board_mac);
		make_wan_port("10.99.0.2/24");
		set_all({ { "wan_proto", "heartbeat" }, { "wan_ifname", "ixp0" }, { "lan_ifname", "br0" },
			  { "ipv6_enable", "0" }, { "wan_ipaddr", "10.99.0.2" }, { "wan_netmask", "255.255.255.0" },
			  { "wan_gateway", "10.99.0.1" }, { "ppp_username", "user" }, { "ppp_passwd", "secret" } });
	}
	void TearDown() override { remove_wan_port(); }
};

// The part of the configuration that is the same in every case. The two programs it names are the
// entry points that the connect and disconnect tests below run directly.
const char *const conf_tail = "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\n"
			      "maxheartbeatinterval 420\nconnectedprog hb_connect\ndisconnectedprog hb_disconnect\n";

struct server_case {
	const char *name;
	settings set;
	// The lines expected between the login and conf_tail, each with its line break, because the
	// whole file is compared.
	const char *server_lines;	// authserver and authdomain
	// Differs from the line in the file for a regional domain: there the host and the domain stand
	// apart, here they are joined into one name.
	const char *server_name;	// hb_server_name
	bool gateway_logged;
};

void PrintTo(const server_case &c, std::ostream *os)
{
	*os << c.name;
}

class LoginServer : public Heartbeat, public ::testing::WithParamInterface<server_case> {};

TEST_P(LoginServer, ChosenAndWritten)
{
	const server_case &c = GetParam();
	set_all(c.set);
	start_heartbeat_boot();
	EXPECT_EQ(read_file("/tmp/bpalogin.conf"), std::string("username user\npassword secret\n") + c.server_lines + conf_tail);
	// The file holds the password in clear text, so only its owner may read it.
	EXPECT_EQ(file_mode("/tmp/bpalogin.conf"), 0600u);
	EXPECT_EQ(nvram_safe_get("hb_server_name"), c.server_name);
	EXPECT_TRUE(fake::logged(std::string("heartbeat: Connecting to HB server [") + c.server_name + "]"));
	// Compared with the flag instead of merely expected, so the message must also be absent when a
	// server was found.
	EXPECT_EQ(fake::logged("heartbeat: Can't find HB server from domain! Use gateway."), c.gateway_logged);
	// The order counts: the login client starts first, then the redial watcher.
	EXPECT_EQ(commands_of({ "bpalogin", "/tmp/ppp/redial" }),
		  (lines{ "bpalogin -c /tmp/bpalogin.conf", "/tmp/ppp/redial 30" }));
}

const server_case server_cases[] = {
	{ "configured_server", { { "hb_server_ip", "10.0.0.5" }, { "wan_get_domain", "vic.bigpond.net.au" } },
	  "authserver 10.0.0.5\n", "10.0.0.5", false },
	{ "regional_domain", { { "hb_server_ip", "0.0.0.0" }, { "wan_get_domain", "vic.bigpond.net.au" } },
	  "authserver sm-server\nauthdomain vic.bigpond.net.au\n", "sm-server.vic.bigpond.net.au", false },
	{ "other_domain", { { "wan_get_domain", "isp.test" } }, "authserver 10.99.0.1\n", "10.99.0.1", true },
};

INSTANTIATE_TEST_SUITE_P(Cases, LoginServer, ::testing::ValuesIn(server_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Heartbeat, LoggedInBeforeItStartsInTestMode)
{
	set_all({ { "ppp_demand", "1" } });
	// The empty file stands for an earlier login; its presence is what counts, and the client is
	// then expected with -t and without a redial watcher.
	write_file("/tmp/hb_connect_success", "");
	start_heartbeat_redial();
	EXPECT_EQ(commands_of({ "bpalogin", "/tmp/ppp/redial" }), lines{ "bpalogin -c /tmp/bpalogin.conf -t" });
	// SetUp removed this directory, so the start has to make it.
	EXPECT_TRUE(f_exists("/tmp/ppp"));
}

TEST_F(Heartbeat, OnlyForTheHeartbeatProtocol)
{
	// The rest of the login stays complete, so only the protocol can hold the client back.
	nvram_set("wan_proto", "dhcp");
	start_heartbeat_boot();
	EXPECT_FALSE(f_exists("/tmp/bpalogin.conf"));
	EXPECT_TRUE(fake::commands().empty());
}

// bpalogin reads a value up to a blank: a login it would read otherwise,
// or one that would add a line, is not written and no client starts.
TEST_F(Heartbeat, LoginThatBpaloginCannotReadStartsNothing)
{
	// The first password would be cut at the blank; the second would put another authserver line
	// into the file.
	for (const char *passwd : { "sec ret", "secret\nauthserver 6.6.6.6" }) {
		// Each round must be judged by its own commands and log lines.
		forget_records();
		nvram_set("ppp_passwd", passwd);
		start_heartbeat_boot();
		EXPECT_FALSE(f_exists("/tmp/bpalogin.conf")) << passwd;
		EXPECT_TRUE(commands_of({ "bpalogin" }).empty()) << passwd;
		// Both passwords begin with "sec", so this catches even a part of one in the log.
		for (const std::string &l : fake::log_lines())
			EXPECT_EQ(l.find("sec"), std::string::npos) << l;
	}
}

TEST_F(Heartbeat, ConnectMarksTheLinkAndAdmitsTheServer)
{
	// The first argument ends up as the rule's port and the last as its source address. The result
	// is 1 here and also when the arguments are bad; only a marker that cannot be written gives an
	// error number.
	EXPECT_EQ(run_main(hb_connect_main, { "hb_connect", "5050", "hb", "10.0.0.5" }), 1);
	EXPECT_EQ(read_file("/tmp/ppp/link"), "hb");
	EXPECT_TRUE(fake::logged("heartbeat: The user has been logged in successfully"));
	EXPECT_TRUE(wan_done_ran());
	EXPECT_EQ(nvram_safe_get("wanup"), "1");
	EXPECT_EQ(commands_of({ "iptables -I" }),
		  lines{ "iptables -I INPUT -i ixp0 -p udp -s 10.0.0.5 -d 10.99.0.2 --dport 5050 -j ACCEPT" });
}

TEST_F(Heartbeat, ConnectWithArgumentsThatAreNoAddressAddsNoRule)
{
	// The extra words would change the rule or add a command. The rule is left out, but the login
	// itself still counts and the marker is written.
	EXPECT_EQ(run_main(hb_connect_main, { "hb_connect", "5050;reboot", "hb", "10.0.0.5 -j DROP" }), 1);
	EXPECT_TRUE(commands_of({ "iptables -I" }).empty());
	EXPECT_TRUE(f_exists("/tmp/ppp/link"));
}

TEST_F(Heartbeat, ConnectWithoutMarkerWritesNoWan)
{
	// A plain file where the directory should be makes the write fail even for root, which a mere
	// lack of permission would not.
	sh("rm -rf /tmp/ppp && touch /tmp/ppp");
	testing::internal::CaptureStderr();
	EXPECT_EQ(run_main(hb_connect_main, { "hb_connect", "5050", "hb", "10.0.0.5" }), ENOTDIR);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "/tmp/ppp/link: Not a directory\n");
	EXPECT_FALSE(wan_done_ran());
	sh("rm -f /tmp/ppp");
}

// One call of the disconnect program: only "1" as its argument leaves the WAN up, while "0" or no
// argument at all stops it.
struct disconnect_case {
	std::vector<std::string> argv;
	bool stops_wan;
	int result;	// the marker's removal: the WAN's stop has removed it
};

void PrintTo(const disconnect_case &c, std::ostream *os)
{
	*os << c.argv.size() << " words";
}

class Disconnect : public Heartbeat, public ::testing::WithParamInterface<disconnect_case> {};

TEST_P(Disconnect, RemovesTheMarker)
{
	// Puts the marker there by hand, with the same content that a connect writes.
	sh("mkdir -p /tmp/ppp && echo -n hb >/tmp/ppp/link");
	// Starts at 1 so that a stop of the WAN shows as 0.
	nvram_set("wanup", "1");
	EXPECT_EQ(run_main(hb_disconnect_main, GetParam().argv), GetParam().result);
	EXPECT_FALSE(f_exists("/tmp/ppp/link"));
	EXPECT_TRUE(fake::logged("heartbeat: The user has been logged out"));
	EXPECT_EQ(nvram_safe_get("wanup"), GetParam().stops_wan ? "0" : "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, Disconnect,
			 ::testing::Values(disconnect_case{ { "hb_disconnect", "1" }, false, 0 },
					   disconnect_case{ { "hb_disconnect", "0" }, true, -1 },
					   disconnect_case{ { "hb_disconnect" }, true, -1 }));

} // namespace
