// The DHCP client's command line and its event script: what a lease does
// to the settings, the interface, the routes and the WAN completion, and
// what a hostile server's values cannot do.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "wan/wan.h"

namespace {

// Fixture that starts each test from an empty nvram, an environment without lease variables and
// plain DHCP on ixp0. The tests hand a lease over in the environment, run an entry point with an
// event name, and then read back the settings, the files, the recorded commands and the kernel's
// routes.
class Dhcpc : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Clearing has to come before set_all below, or it would wipe the settings just made.
		nvram_clear();
		clear_event_env();
		// A leftover /tmp/action would make the events refuse with -1, and a leftover expiry or
		// route file would satisfy a check for the wrong test.
		sh("rm -rf /tmp/dhcpc /tmp/udhcpstaticroutes /tmp/tvrouting /tmp/udhcpc.expires /tmp/action "
		   "/var/run/udhcpc.pid");
		fake::board(10511, board_mac);
		set_all({ { "wan_proto", "dhcp" }, { "wan_ifname", "ixp0" }, { "lan_ifname", "br0" },
			  { "lan_ipaddr", "192.168.1.1" }, { "lan_netmask", "255.255.255.0" }, { "ipv6_enable", "0" } });
	}
	void TearDown() override
	{
		// The environment belongs to the whole process, so a variable added with setenv, such as
		// staticroutes, would otherwise reach the next test.
		clear_event_env();
		remove_wan_port();
	}
	static lines udhcpc_runs() { return commands_of({ "udhcpc" }); }
	// The event name is the only argument; the values of the lease travel in the environment.
	static int event(const char *name) { return run_main(dhcpc_main, { "dhcpc", name }); }
	// A lease as busybox udhcpc hands it over.
	static settings lease(const std::string &ip = "10.99.0.121")
	{
		return { { "interface", "ixp0" }, { "ip", ip },	   { "subnet", "255.255.255.0" }, { "router", "10.99.0.1" },
			 { "dns", "10.99.0.1" },   { "domain", "isp.test" }, { "lease", "3600" } };
	}
};

// One start of the client: the settings laid over the fixture's, and the one command line they
// must give.
struct launch_case {
	const char *name;
	settings set;
	// Null starts the main client, whose command line then names /var/run/udhcpc.pid; a path
	// starts the IPTV client, and the test then passes /tmp/dhcpc_tv as its script too.
	const char *pidfile;
	const char *expected;
};

// gtest finds this by the argument's type, so it has to stay in the namespace of launch_case;
// without it a failure prints the raw bytes of the struct.
void PrintTo(const launch_case &c, std::ostream *os)
{
	*os << c.name;
}

class LaunchDhcpc : public Dhcpc, public ::testing::WithParamInterface<launch_case> {};

TEST_P(LaunchDhcpc, CommandLine)
{
	const launch_case &c = GetParam();
	set_all(c.set);
	launch_dhcpc("vlan2", c.pidfile, c.pidfile ? "/tmp/dhcpc_tv" : nullptr);
	// Comparing with a list of one line also fails if the client is started twice or not at all.
	EXPECT_EQ(udhcpc_runs(), lines{ c.expected });
}

// In dhcp_auth the first two options are already hex digits and go through as they are, while the
// user class is text and is turned into hex: "ab" becomes 6162. In the last case "xyz" is not hex,
// "123" has an odd number of digits, the requested address has a tail, and "-x" would read as an
// option.
const launch_case launch_cases[] = {
	{ "defaults", {}, nullptr,
	  "udhcpc -i vlan2 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes" },
	{ "no_classless_routes", { { "dhcpc_121", "0" } }, nullptr,
	  "udhcpc -i vlan2 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes" },
	{ "main_client_options",
	  { { "dhcpc_vendorclass", "acme box" }, { "dhcpc_requestip", "10.99.0.150" }, { "wan_hostname", "lab" } },
	  nullptr,
	  "udhcpc -i vlan2 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes -V acme box "
	  "-r 10.99.0.150 -x hostname:lab" },
	{ "dhcp_auth",
	  { { "wan_proto", "dhcp_auth" }, { "dhcp_authentication", "0102" }, { "dhcp_clientid", "01AABB" },
	    { "dhcpc_vendorclass", "v" }, { "dhcp_userclass", "ab" } },
	  nullptr,
	  "udhcpc -i vlan2 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes "
	  "-x 0x5a:0102 -x 0x3d:01AABB -V v -x 0x4d:6162" },
	{ "iptv_client_has_none_of_the_main_options",
	  { { "dhcpc_vendorclass", "v" }, { "dhcpc_requestip", "10.99.0.150" }, { "wan_hostname", "lab" } },
	  "/var/run/udhcpc_tv.pid",
	  "udhcpc -i vlan2 -p /var/run/udhcpc_tv.pid -s /tmp/dhcpc_tv -O routes -O msstaticroutes -O staticroutes" },
	// Values udhcpc would refuse to start with, or that are of no kind the
	// option has, are left out.
	{ "bad_values_left_out",
	  { { "wan_proto", "dhcp_auth" }, { "dhcp_authentication", "xyz" }, { "dhcp_clientid", "123" },
	    { "dhcpc_requestip", "10.99.0.150;reboot" }, { "wan_hostname", "-x" } },
	  nullptr, "udhcpc -i vlan2 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes" },
};

// gtest takes only letters, digits and underscores in a test name and wants each one unique, which
// binds the name field of the cases.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchDhcpc, ::testing::ValuesIn(launch_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Dhcpc, LaunchForgetsTheOldLeaseAndLinksTheEventScript)
{
	set_all({ { "wan_ipaddr", "10.0.0.5" }, { "wan_get_dns", "10.0.0.1" }, { "wan_get_domain", "old.test" } });
	launch_dhcpc("ixp0");
	// Only three of these were set above; the netmask and the gateway must simply not appear.
	for (const char *k : { "wan_ipaddr", "wan_netmask", "wan_gateway", "wan_get_dns", "wan_get_domain" })
		EXPECT_EQ(nvram_safe_get(k), "") << k;
	// The event script is a link to /sbin/rc, so udhcpc runs that program under the name dhcpc.
	EXPECT_EQ(sh_line("readlink /tmp/dhcpc"), "/sbin/rc");
	ASSERT_EQ(fake::commands().size(), 1u);
	// The client stays in the background, so a launch that waited for it would hang the caller.
	EXPECT_FALSE(fake::commands()[0].waited);
	EXPECT_EQ(fake::commands()[0].output, "/dev/null");
}

TEST_F(Dhcpc, BoundRecordsTheLeaseConfiguresThePortAndCompletesTheWan)
{
	make_wan_port("10.99.0.121/24");
	event_env(lease());
	EXPECT_EQ(event("bound"), 0);

	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "10.99.0.121");
	EXPECT_EQ(nvram_safe_get("wan_netmask"), "255.255.255.0");
	EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.99.0.1");
	EXPECT_EQ(nvram_safe_get("wan_get_dns"), "10.99.0.1");
	EXPECT_EQ(nvram_safe_get("wan_get_domain"), "isp.test");
	EXPECT_EQ(nvram_safe_get("wan_lease"), "3600");
	EXPECT_EQ(nvram_safe_get("dhcpc_done"), "1");
	EXPECT_TRUE(ran("ifconfig ixp0 10.99.0.121 netmask 255.255.255.0 up"));
	EXPECT_TRUE(wan_done_ran());
	EXPECT_EQ(nvram_safe_get("wanup"), "1");
	EXPECT_EQ(default_route(), "10.99.0.1 ixp0");
	EXPECT_EQ(read_file("/tmp/resolv.dnsmasq"), "nameserver 10.99.0.1\n");
	// The file holds the uptime at which the lease ends, not a time of day: at an uptime of 500 a
	// lease of 3600 gives 4100. The second of slack on either side covers a tick between the event
	// and this reading.
	struct sysinfo si;
	sysinfo(&si);
	long expires = atol(read_file("/tmp/udhcpc.expires").c_str());
	EXPECT_GE(expires, si.uptime + 3600 - 1);
	EXPECT_LE(expires, si.uptime + 3600 + 1);
}

TEST_F(Dhcpc, RenewOfTheSameLeaseOnlyRecordsWhatCountsNot)
{
	make_wan_port("10.99.0.121/24");
	event_env(lease());
	ASSERT_EQ(event("bound"), 0);
	// Drops what the bound event recorded, so the checks below see the renew alone.
	forget_records();
	// Completing the WAN sets this to 1, so a 0 that survives shows that the renew did not
	// complete it again.
	nvram_set("wanup", "0");
	settings again = lease();
	// These repeat keys that lease() already holds; the expected values need the later pair to
	// win.
	again.push_back({ "dns", "10.99.0.53" });
	again.push_back({ "lease", "7200" });
	event_env(again);
	EXPECT_EQ(event("renew"), 0);

	EXPECT_EQ(nvram_safe_get("wan_get_dns"), "10.99.0.53");
	EXPECT_EQ(nvram_safe_get("wan_lease"), "7200");
	EXPECT_FALSE(wan_done_ran());
	EXPECT_EQ(nvram_safe_get("wanup"), "0");
	// The bound event left this at 1, so the renew has to take it away.
	EXPECT_FALSE(nvram_exists("dhcpc_done"));
	EXPECT_TRUE(commands_of({ "ifconfig", "iptables" }).empty());
}

// The longest lease a server can give (32 bits of seconds) on a board whose
// long is 32 bits.
TEST_F(Dhcpc, TheLongestLeaseDoesNotWrap)
{
	// This is 2^32 - 1, so adding any uptime to it no longer fits in 32 bits, signed or not.
	event_env({ { "lease", "4294967295" } });
	EXPECT_EQ(event("update"), 0);
	struct sysinfo si;
	sysinfo(&si);
	// atol would cut the value off where long is 32 bits; the LL constants below make the sum 64
	// bits wide for the same reason.
	long long expires = atoll(read_file("/tmp/udhcpc.expires").c_str());
	EXPECT_GE(expires, si.uptime + 4294967295LL - 1);
	EXPECT_LE(expires, si.uptime + 4294967295LL + 1);
	EXPECT_EQ(nvram_safe_get("wan_lease"), "4294967295");
}

TEST_F(Dhcpc, DeconfigTakesTheAddressAway)
{
	// The environment still holds a full lease, so the address goes because of the event's name
	// and not for want of an ip variable.
	event_env(lease());
	set_all({ { "wan_ipaddr", "10.99.0.121" }, { "wan_get_dns", "10.99.0.1" }, { "wan_lease", "3600" } });
	write_file("/tmp/lease_time", "3600");
	EXPECT_EQ(event("deconfig"), 0);
	EXPECT_TRUE(ran("ifconfig ixp0 0.0.0.0 up"));
	for (const char *k : { "wan_ipaddr", "wan_netmask", "wan_gateway" })
		EXPECT_EQ(nvram_safe_get(k), "0.0.0.0") << k;
	EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
	EXPECT_EQ(nvram_safe_get("wan_lease"), "0");
	EXPECT_FALSE(f_exists("/tmp/lease_time"));
	struct sysinfo si;
	sysinfo(&si);
	// A lease of 0 seconds ends at once, so the expiry may lie no more than a second ahead of the
	// uptime.
	EXPECT_LE(atol(read_file("/tmp/udhcpc.expires").c_str()) - si.uptime, 1);
}

TEST_F(Dhcpc, UpdateSetsTheHostNamesOnlyWhenSomethingChanged)
{
	set_all({ { "router_name", "lab" }, { "wan_ipaddr", "10.99.0.121" }, { "wan_lease", "3600" } });
	// A name other than router_name, so an update that sets the host name shows.
	sh("hostname sandbox");
	event_env({ { "ip", "10.99.0.121" }, { "lease", "3600" } });
	EXPECT_EQ(event("update"), 0);
	EXPECT_EQ(sh_line("hostname"), "sandbox");
	EXPECT_TRUE(f_exists("/tmp/udhcpc.expires"));

	// One changed value, the address ending in 122 instead of 121, is enough to have the host name
	// set.
	event_env({ { "ip", "10.99.0.122" } });
	EXPECT_EQ(event("update"), 0);
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "10.99.0.122");
	EXPECT_EQ(sh_line("hostname"), "lab");
}

TEST_F(Dhcpc, EventsItDoesNotKnowAndARefusal)
{
	// 22 is EINVAL on Linux; a missing event name and an unknown one give the same result.
	EXPECT_EQ(run_main(dhcpc_main, { "dhcpc" }), 22);
	EXPECT_EQ(event("leasefail"), 22);
	// While this file says upgrade, both clients refuse an event that they otherwise handle, and
	// the refusal comes before the address is recorded.
	write_file("/tmp/action", "upgrade\n");
	event_env(lease());
	EXPECT_EQ(event("bound"), -1);
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "");
	EXPECT_EQ(run_main(dhcpc_tv_main, { "dhcpc_tv", "bound" }), -1);
}

// What a hostile ISP's server hands out: each value of the wrong kind is
// logged and left out, the setting keeps its old value, and nothing of it
// reaches a file or a command.
struct hostile_case {
	// Has to be a name that lease() contains, since the test replaces a value and adds none.
	const char *var;
	const char *value;
	const char *key;
	// The value the test puts into key before the event, which must still be there afterwards.
	const char *kept;
};

void PrintTo(const hostile_case &c, std::ostream *os)
{
	*os << c.var;
}

class HostileLease : public Dhcpc, public ::testing::WithParamInterface<hostile_case> {};

TEST_P(HostileLease, ValueOfTheWrongKindIsLeftOut)
{
	const hostile_case &c = GetParam();
	make_wan_port("10.99.0.121/24");
	// The settings already hold what the good lease would give, so a value that is kept can be
	// told from one that was emptied or overwritten.
	set_all({ { "wan_ipaddr", "10.99.0.121" }, { "wan_netmask", "255.255.255.0" }, { "wan_gateway", "10.99.0.1" },
		  { "wan_get_dns", "10.99.0.1" }, { "wan_get_domain", "isp.test" }, { "wan_lease", "3600" } });
	settings l = lease();
	// Only the value under test is spoiled. The rest of the lease stays good, so the event still
	// returns 0 and gets as far as writing files and running commands.
	for (auto &[k, v] : l)
		if (k == c.var)
			v = c.value;
	event_env(l);
	EXPECT_EQ(event("bound"), 0);
	EXPECT_EQ(nvram_safe_get(c.key), c.kept);
	EXPECT_TRUE(fake::logged(std::string("dhcpc: lease ") + c.var));
	// PWNED marks the part that must not get through. The subnet and lease cases do not carry it
	// and rest on the setting and the log line.
	for (const std::string &line : fake::command_lines())
		EXPECT_EQ(line.find("PWNED"), std::string::npos) << line;
	for (const char *f : { "/tmp/resolv.dnsmasq", "/tmp/resolv.conf", "/tmp/udhcpstaticroutes" })
		EXPECT_EQ(read_file(f).find("PWNED"), std::string::npos) << f;
}

const hostile_case hostile_cases[] = {
	{ "domain", "isp.test\nconf-file=/tmp/PWNED", "wan_get_domain", "isp.test" },
	{ "domain", "isp.test;PWNED", "wan_get_domain", "isp.test" },
	{ "router", "PWNED", "wan_gateway", "10.99.0.1" },
	{ "router", "10.99.0.1;PWNED", "wan_gateway", "10.99.0.1" },
	{ "ip", "10.99.0.5 -PWNED", "wan_ipaddr", "10.99.0.121" },
	{ "subnet", "255.0.255.0", "wan_netmask", "255.255.255.0" },
	{ "lease", "-1", "wan_lease", "3600" },
	{ "lease", "99999999999", "wan_lease", "3600" },
	{ "dns", "PWNED\nnameserver", "wan_get_dns", "10.99.0.1" },
};

// The cases go by their index: var cannot name them, since domain, router and lease each occur
// twice and gtest wants unique names.
INSTANTIATE_TEST_SUITE_P(Cases, HostileLease, ::testing::ValuesIn(hostile_cases));

TEST_F(Dhcpc, NameServersKeepTheAddressesAmongTheWords)
{
	make_wan_port("10.99.0.121/24");
	std::string many;
	// Sixty addresses make a list of 650 characters, which must come through without being cut.
	for (int i = 1; i <= 60; i++)
		many += "10.98.0." + std::to_string(i) + " ";
	event_env(lease());
	// Set after event_env so that it replaces the lease's single server. The two words at the end
	// are no addresses and must drop out without taking the good ones with them.
	setenv("dns", (many + "junk 10.98.1.1;x").c_str(), 1);
	ASSERT_EQ(event("bound"), 0);
	std::string dns = nvram_safe_get("wan_get_dns");
	// Each address was added with a blank behind it; the setting has blanks only between them, 59
	// for 60 addresses.
	EXPECT_EQ(dns, many.substr(0, many.size() - 1));
	EXPECT_EQ(std::count(dns.begin(), dns.end(), ' '), 59);
	EXPECT_TRUE(fake::logged("lease dns server \"junk\""));
	std::string resolv = read_file("/tmp/resolv.dnsmasq");
	EXPECT_EQ(std::count(resolv.begin(), resolv.end(), '\n'), 60);
}

// No earlier address is stored either, so there is nothing to fall back on: the event returns 0
// but leaves the port and the WAN alone.
TEST_F(Dhcpc, ALeaseWithoutAnAddressConfiguresNothing)
{
	event_env(lease("not-an-address"));
	EXPECT_EQ(event("bound"), 0);
	EXPECT_TRUE(commands_of({ "ifconfig" }).empty());
	EXPECT_FALSE(wan_done_ran());
	EXPECT_FALSE(nvram_exists("dhcpc_done"));
}

// Option 121: the route script holds one checked line per route and is run
// once the port has its address.
TEST_F(Dhcpc, ClasslessRoutesBecomeARouteScript)
{
	make_wan_port("10.99.0.121/24");
	event_env(lease());
	setenv("staticroutes",
	       "10.1.0.0/16 10.99.0.1 10.2.0.0/24 0.0.0.0 10.3.0.0/33 10.99.0.1 10.4.0.0/16 10.99.0.1;PWNED "
	       "192.168.50.0/24 10.99.0.2",
	       1);
	ASSERT_EQ(event("bound"), 0);
	EXPECT_EQ(read_file("/tmp/udhcpstaticroutes"),
		  "ip route replace 10.1.0.0/16 via 10.99.0.1 dev ixp0\n"
		  "ip route replace 10.2.0.0/24 dev ixp0\n"
		  "ip route replace 192.168.50.0/24 via 10.99.0.2 dev ixp0\n");
	lines all = fake::command_lines();
	auto ifconfig = std::find(all.begin(), all.end(), "ifconfig ixp0 10.99.0.121 netmask 255.255.255.0 up");
	auto routes = std::find(all.begin(), all.end(), "/bin/sh -c /etc/cidrroute.sh /tmp/udhcpstaticroutes");
	// Both have to be found before they are compared: a missing route command would be the end of
	// the list, and the order check would then pass.
	ASSERT_NE(ifconfig, all.end());
	ASSERT_NE(routes, all.end());
	// The kernel refuses a route through a gateway it cannot reach yet, so the address has to come
	// first.
	EXPECT_LT(ifconfig, routes);
}

// The script of the firmware tree, on a route file that also holds lines of
// another form: those are skipped, the routes are in the kernel.
TEST_F(Dhcpc, CidrrouteInstallsTheRoutesAndNothingElse)
{
	make_wan_port("10.99.0.121/24");
	// Only the first two lines are good. The others carry a second command, are another command
	// altogether, have 999 in an address, or name a device that would read as an option.
	write_file("/tmp/routes", "ip route replace 10.1.0.0/16 via 10.99.0.1 dev ixp0\n"
				  "ip route replace 10.2.0.0/24 dev ixp0\n"
				  "ip route replace 10.3.0.0/16 via 10.99.0.1 dev ixp0; touch /tmp/PWNED\n"
				  "touch /tmp/PWNED\n"
				  "ip route replace 10.5.0.0/16 via 10.99.0.999 dev ixp0\n"
				  "ip route replace 10.6.0.0/16 via 10.99.0.1 dev -PWNED\n");
	int status = 0;
	std::string err = sh_out(std::string("sh ") + SOURCE_DIR + "/rootfs/etc/cidrroute.sh /tmp/routes 2>&1", &status);
	EXPECT_EQ(status, 0);
	EXPECT_FALSE(f_exists("/tmp/PWNED"));
	// The filter drops the connected route that the kernel adds with the port's address, and
	// prints "-" for a route without a gateway.
	EXPECT_EQ(sh_line("ip -j route show dev ixp0 | jq -r '[.[] | select(.protocol != \"kernel\") | "
			  "\"\\(.dst) \\(.gateway // \"-\")\"] | join(\",\")'"),
		  "10.1.0.0/16 10.99.0.1,10.2.0.0/24 -");
	// Standard error is folded into the output above, so this counts one message for each of the
	// four skipped lines.
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
}

TEST_F(Dhcpc, PptpOverDhcpRoutesTheTunnelServerThroughTheLease)
{
	make_wan_port("10.99.0.121/24");
	set_all({ { "wan_proto", "pptp" }, { "pptp_use_dhcp", "1" }, { "pptp_server_name", "10.98.7.7" },
		  { "wan_ipaddr", "10.64.0.2" } });
	event_env(lease());
	ASSERT_EQ(event("bound"), 0);
	EXPECT_TRUE(ran("ifconfig ixp0 10.99.0.121 netmask 255.255.255.0 up"));
	EXPECT_EQ(nvram_safe_get("pptp_server_ip"), "10.98.7.7");
	EXPECT_EQ(nvram_safe_get("wan_gateway_buf"), "10.99.0.1");
	EXPECT_EQ(sh_line("ip -j route show 10.98.7.7 | jq -r '.[0].gateway'"), "10.99.0.1");
	EXPECT_EQ(sh_line("ip -j route show 10.99.0.1 | jq -r '.[0].dst'"), "10.99.0.1");	// the name server
	// The lease only carries the tunnel here, so it is marked as done without completing the WAN.
	EXPECT_FALSE(wan_done_ran());
	EXPECT_EQ(nvram_safe_get("dhcpc_done"), "1");
}

TEST_F(Dhcpc, UnresolvedTunnelServerKeepsTheOldAddress)
{
	make_wan_port("10.99.0.121/24");
	// The name cannot be looked up, so the address stored earlier has to survive the event.
	set_all({ { "wan_proto", "l2tp" }, { "l2tp_use_dhcp", "1" }, { "l2tp_server_name", "lns;PWNED" },
		  { "l2tp_server_ip", "10.98.7.8" } });
	event_env(lease());
	ASSERT_EQ(event("bound"), 0);
	EXPECT_EQ(nvram_safe_get("l2tp_server_ip"), "10.98.7.8");
	EXPECT_TRUE(fake::logged("l2tp_server_name \"lns;PWNED\" does not resolve"));
}

TEST_F(Dhcpc, IptvLeaseConfiguresItsInterface)
{
	event_env({ { "interface", "ixp0.0008" }, { "ip", "10.77.0.5" }, { "subnet", "255.255.0.0" } });
	EXPECT_EQ(run_main(dhcpc_tv_main, { "dhcpc_tv", "bound" }), 0);
	EXPECT_EQ(nvram_safe_get("tvnicaddr"), "10.77.0.5");
	EXPECT_TRUE(ran("ifconfig ixp0.0008 10.77.0.5 netmask 255.255.0.0 broadcast 10.77.255.255 multicast"));
	EXPECT_TRUE(ran("/bin/sh -c /etc/cidrroute.sh /tmp/tvrouting"));
	EXPECT_EQ(run_main(dhcpc_tv_main, { "dhcpc_tv", "deconfig" }), 0);
	EXPECT_EQ(run_main(dhcpc_tv_main, { "dhcpc_tv", "nak" }), 22);
}

// The pid file names a process that may not be the client any more.
TEST_F(Dhcpc, StopSignalsOnlyTheClientOfThePidFile)
{
	// The kernel names a process after the file it was started from, so this copy passes for the
	// client while the plain sleep below does not.
	sh("cp /bin/sleep /tmp/udhcpc");
	pid_t client = fork();
	if (client == 0) {
		execl("/tmp/udhcpc", "udhcpc", "30", nullptr);
		// Reached only if execl fails; _exit keeps the child from running on as a second copy of
		// the tests.
		_exit(127);
	}
	pid_t other = fork();
	if (other == 0) {
		execl("/bin/sleep", "sleep", "30", nullptr);
		_exit(127);
	}
	// Gives both children time to reach execl, since until then they still carry the name of the
	// test program.
	usleep(100000);
	// The client comes last, after the two pids that must not be signalled. To kill(), -1 means
	// every process the caller may signal, so passing it on would take down far more than the
	// client.
	for (pid_t pid : { other, (pid_t)-1, client }) {
		write_file("/var/run/udhcpc.pid", std::to_string(pid) + "\n");
		stop_dhcpc();
	}
	int status;
	// The sleep would end by itself after 30 seconds, so the check below asks for death by SIGTERM
	// and not just for an end.
	ASSERT_EQ(waitpid(client, &status, 0), client);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
	// With WNOHANG a result of 0 means the child is still running.
	EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);
	kill(other, SIGKILL);
	waitpid(other, &status, 0);
	EXPECT_TRUE(fake::logged("udhcpc: udhcp client process successfully stopped"));
}

TEST_F(Dhcpc, VlanPriorityRules)
{
	// The fixture turns IPv6 off; the ip6tables half of the rules needs it on.
	nvram_set("ipv6_enable", "1");
	apply_vlan_priority("vlan7");
	lines expected = {
		"vconfig set_egress_map vlan7 0 6",
		"vconfig set_egress_map vlan7 1 0",
	};
	for (const char *tool : { "iptables", "ip6tables" }) {
		for (std::string rule : { "PREROUTING -i vlan7 -j MARK --set-mark 0x100000",
					  "POSTROUTING -o vlan7 -j MARK --set-mark 0x100000",
					  "POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1" }) {
			// Each rule is deleted before it is appended, so applying the rules again does not
			// pile up copies.
			expected.push_back(std::string(tool) + " -t mangle -D " + rule);
			expected.push_back(std::string(tool) + " -t mangle -A " + rule);
		}
	}
	// This has to come after the rule for marked packets: CLASSIFY does not end the walk through
	// the chain, so the last match decides, and DHCPv6 requests to port 547 end in 0:0 instead of
	// 0:1.
	expected.push_back("ip6tables -t mangle -D POSTROUTING -o vlan7 -p udp --dport 547 -j CLASSIFY --set-class 0:0");
	expected.push_back("ip6tables -t mangle -A POSTROUTING -o vlan7 -p udp --dport 547 -j CLASSIFY --set-class 0:0");
	EXPECT_EQ(commands_of({ "vconfig", "iptables", "ip6tables" }), expected);
}

} // namespace
