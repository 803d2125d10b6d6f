// The real dnsmasq on a real bridge: a client in a namespace of its own gets
// a lease, resolves the router's and a static lease's names from the hosts
// file and a name that only the upstream server knows.
#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "helpers.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "service/ops.h"
#include "services/dnsmasq.h"
#include "support/fakes.h"

namespace {

// br0 (192.168.1.1) with the client's veth end in netns "lanc"; the
// upstream server in netns "isp" at 10.0.0.1, reached through wan0.  The
// upstream runs as "ispdns" so that stopping "dnsmasq" leaves it alone.
class DnsmasqDaemon : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// The steps are joined by &&, so the first failure fails the ASSERT. A link is moved into
		// its namespace before it gets an address and is brought up, because the move takes it
		// down and drops its addresses.
		const char *net =
			"ip link add br0 type bridge && ip link set br0 up && ip addr add 192.168.1.1/24 dev br0 && "
			"ip netns add lanc && ip link add veth0 type veth peer name veth1 && "
			"ip link set veth0 master br0 up && ip link set veth1 netns lanc && "
			"ip -n lanc link set lo up && ip -n lanc link set veth1 up && "
			"ip netns add isp && ip link add wan0 type veth peer name isp0 && ip link set isp0 netns isp && "
			"ip addr add 10.0.0.2/24 dev wan0 && ip link set wan0 up && "
			"ip -n isp addr add 10.0.0.1/24 dev isp0 && ip -n isp link set isp0 up && ip -n isp link set lo up";
		ASSERT_EQ(sh(net), 0);
		// The upstream shares the file system with the router, so --no-hosts keeps it from
		// answering out of /etc/hosts, which becomes the router's own file below. It gives
		// addresses for two of the names the redirect blocks, so that a blocked answer can be told
		// from an unknown name.
		ASSERT_EQ(sh("cp /usr/sbin/dnsmasq /tmp/ispdns && ip netns exec isp /tmp/ispdns --no-resolv --no-hosts "
			     "--listen-address=10.0.0.1 --bind-interfaces --pid-file=/tmp/ispdns.pid "
			     "--address=/isp-only.example/10.9.8.7 --address=/use-application-dns.net/10.9.8.8 "
			     "--address=/mask.icloud.com/10.9.8.8"),
			  0);
		// The generated configuration includes /etc/rfc6761.conf, and dnsmasq does not start if
		// that file is missing. It reads names from /etc/hosts, so the link leads it to the
		// /tmp/hosts that the service writes.
		ASSERT_EQ(sh("cp " SOURCE_DIR "/rootfs/etc/rfc6761.conf /etc/rfc6761.conf && "
			     "ln -sf /tmp/hosts /etc/hosts"),
			  0);
		// udhcpc's event script: take the lease and tell the test what came.
		write_file("/tmp/udhcpc.sh", "#!/bin/sh\n"
					     "[ \"$1\" = bound ] || exit 0\n"
					     "ip addr add $ip/$subnet dev $interface\n"
					     "echo \"ip=$ip router=$router dns=$dns\" > /tmp/lease.out\n");
		// udhcpc executes the script itself, so it needs the x bit. It is also called for other
		// events, which the script leaves at once.
		ASSERT_EQ(sh("chmod 755 /tmp/udhcpc.sh"), 0);
	}
	static void TearDownTestSuite()
	{
		// Deleting a named namespace does not end the processes in it, so the upstream is stopped
		// by its pid file first.
		sh("kill $(cat /tmp/ispdns.pid) 2>/dev/null");
		sh("ip netns del lanc; ip netns del isp");
	}
	void SetUp() override
	{
		nvram_clear();
		set_all({{"lan_proto", "dhcp"},
			 {"dnsmasq_enable", "1"},
			 {"lan_ifname", "br0"},
			 {"lan_ipaddr", "192.168.1.1"},
			 {"lan_netmask", "255.255.255.0"},
			 {"dhcp_start", "192.168.1.100"},
			 {"dhcp_num", "20"},
			 {"dhcp_lease", "60"},
			 {"lan_domain", "lan"},
			 {"router_name", "gw"},
			 {"wan_get_dns", "10.0.0.1"},
			 {"static_leasenum", "1"},
			 {"static_leases", "02:00:00:00:00:0a=nas=192.168.1.10"}});
		// From here the service's commands really run, so start_dnsmasq leaves a daemon behind.
		fake::pass_through(true);
	}
	void TearDown() override
	{
		// Comes before pass_through(false): the stop has to reach the real process, or it would
		// still hold its ports in the next test.
		stop_dnsmasq();
		fake::pass_through(false);
	}
	// Runs in the client's namespace, so the traffic crosses the bridge. Error output is included
	// because a failed lookup may report there.
	static std::string client(const std::string &cmd) { return sh_out("ip netns exec lanc " + cmd + " 2>&1"); }
	// Names the server outright, so the machine's resolv.conf plays no part. The client needs an
	// address on veth1, which the udhcpc runs in the tests put there.
	static std::string lookup(const std::string &name)
	{
		return client("busybox nslookup " + name + " 192.168.1.1");
	}
};

TEST_F(DnsmasqDaemon, ClientGetsLeaseAndNames)
{
	start_dnsmasq();
	ASSERT_GT(pidof("dnsmasq"), 0) << read_file("/tmp/dnsmasq.conf");
	// -n gives up without a lease and -q quits after one, so the command ends either way; -t 5 and
	// -T 1 bound the tries to five, a second apart.
	ASSERT_EQ(sh("ip netns exec lanc busybox udhcpc -i veth1 -n -q -f -t 5 -T 1 -s /tmp/udhcpc.sh >/dev/null 2>&1"),
		  0);
	std::string lease = read_file("/tmp/lease.out");
	// One lease inside 192.168.1.100 to 192.168.1.119.
	unsigned a, b, c, d;
	ASSERT_EQ(sscanf(lease.c_str(), "ip=%u.%u.%u.%u", &a, &b, &c, &d), 4) << lease;
	EXPECT_TRUE(a == 192 && b == 168 && c == 1 && d >= 100 && d <= 119) << lease;
	EXPECT_NE(lease.find("router=192.168.1.1 "), std::string::npos) << lease;
	EXPECT_NE(lease.find("dns=192.168.1.1"), std::string::npos) << lease;

	std::string router = lookup("gw.lan"), nas = lookup("nas.lan"), isp = lookup("isp-only.example");
	EXPECT_NE(router.find("192.168.1.1"), std::string::npos) << router;
	EXPECT_NE(nas.find("192.168.1.10"), std::string::npos) << nas;
	EXPECT_NE(isp.find("10.9.8.7"), std::string::npos) << isp;
	std::string none = lookup("not-there.test");
	EXPECT_EQ(none.find("Address: 10."), std::string::npos) << none;
}

// With the leases in the settings store, dnsmasq records each lease through
// the firmware's lease script and the settings tool.
TEST_F(DnsmasqDaemon, LeaseRecordedInTheSettingsStore)
{
	// Installed without the x bit on purpose: the mode check below shows that start_dnsmasq sets
	// 0700. The link lets the lease script call the service binary under the name nvram.
	ASSERT_EQ(sh("install -m 644 " SOURCE_DIR "/rootfs/etc/lease_update.sh /etc/lease_update.sh && "
		     "mkdir -p /tmp/bin && ln -sf " SERVICE_BIN " /tmp/bin/nvram"),
		  0);
	std::string path = getenv("PATH");
	// The daemon, and through it the lease script, inherits PATH at its start, so it is set before
	// and can be put back right after.
	setenv("PATH", ("/tmp/bin:" + path).c_str(), 1);
	nvram_set("dhcpd_usenvram", "1");
	start_dnsmasq();
	setenv("PATH", path.c_str(), 1);
	struct stat st {};
	ASSERT_EQ(stat("/etc/lease_update.sh", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	ASSERT_GT(pidof("dnsmasq"), 0);

	// Removes the address from an earlier lease, so that the new one is the only one on veth1.
	sh("ip -n lanc addr flush dev veth1");
	ASSERT_EQ(sh("ip netns exec lanc busybox udhcpc -i veth1 -n -q -f -t 5 -T 1 -s /tmp/udhcpc.sh >/dev/null 2>&1"),
		  0);
	std::string ip = line_of(read_file("/tmp/lease.out"), "ip=").substr(3);
	ip = ip.substr(0, ip.find(' '));
	std::string mac = sh_out("ip netns exec lanc cat /sys/class/net/veth1/address");
	mac = mac.substr(0, mac.find('\n'));
	std::string lease;
	// The script runs beside the DHCP reply, so the entry may come after udhcpc has ended. Waits
	// up to 50 times 100 ms, 5 seconds.
	for (int i = 0; i < 50 && lease.empty(); i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		lease = nvram_safe_get("dnsmasq_lease_" + ip);
	}
	EXPECT_NE(lease.find(" " + mac + " " + ip + " "), std::string::npos) << ip << " " << mac << ": " << lease;
}

TEST_F(DnsmasqDaemon, RedirectDotAnswersNoAddressForTheCanary)
{
	start_dnsmasq();
	ASSERT_GT(pidof("dnsmasq"), 0);
	EXPECT_NE(lookup("use-application-dns.net").find("10.9.8.8"), std::string::npos);	// the upstream's answer

	nvram_set("dns_redirectdot", "1");
	// The setting takes effect through the configuration file, so the daemon has to be started
	// again to read it.
	restart_dnsmasq();
	ASSERT_GT(pidof("dnsmasq"), 0);
	for (const char *name : {"use-application-dns.net", "mask.icloud.com"}) {
		std::string answer = lookup(name);
		EXPECT_EQ(answer.find("10.9.8.8"), std::string::npos) << answer;
		EXPECT_NE(answer.find("NXDOMAIN"), std::string::npos) << answer;
	}
}

TEST_F(DnsmasqDaemon, RestartReplacesTheDaemonAndStopLeavesNone)
{
	start_dnsmasq();
	pid_t first = pidof("dnsmasq");
	ASSERT_GT(first, 0);
	ASSERT_EQ(read_file("/tmp/resolv.dnsmasq"), "nameserver 10.0.0.1\n");

	nvram_set("router_name", "gw2");
	restart_dnsmasq();
	pid_t second = pidof("dnsmasq");
	ASSERT_GT(second, 0);
	EXPECT_NE(second, first);
	// Signal 0 sends nothing and just asks whether the process exists; -1 means that the old one
	// is gone.
	EXPECT_EQ(kill(first, 0), -1);
	// The new name resolves only if the restart wrote the hosts file again and the new daemon read
	// it.
	EXPECT_NE(lookup("gw2.lan").find("192.168.1.1"), std::string::npos);

	stop_dnsmasq();
	EXPECT_LE(pidof("dnsmasq"), 0);
	// Stopping also removes the list of upstream servers, not just the process.
	EXPECT_EQ(access("/tmp/resolv.dnsmasq", F_OK), -1);
	EXPECT_GT(pidof("ispdns"), 0);	// another daemon's process is left alone
}

TEST_F(DnsmasqDaemon, ClearResolvStopsTheDaemon)
{
	start_dnsmasq();
	ASSERT_GT(pidof("dnsmasq"), 0);
	// Does more than empty the file: the daemon must be gone as well.
	start_dns_clear_resolv();
	EXPECT_LE(pidof("dnsmasq"), 0);
	EXPECT_EQ(read_file("/tmp/resolv.conf"), " ");
}

}
