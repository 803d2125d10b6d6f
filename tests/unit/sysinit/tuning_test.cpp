// Kernel tuning written for real in the test's network namespace, driver
// detection, and the steering of a new interface's queues.
#include <gtest/gtest.h>
#include <string>

#include "platform/nvram.h"
#include "platform/sysinfo.h"
#include "service/ops.h"
#include "support/daemon.h"
#include "support/fakes.h"
#include "support/util.h"
#include "sysinit/sysinit.h"

namespace {

// Runs the tuning, driver detection and hotplug code, then checks its effects in two ways: values
// that reach the kernel are read back from /proc/sys and /sys, and launched programs are compared
// as recorded command lines. Input comes from nvram, from a bus listing in /tmp and from the
// environment variables of a hotplug event. Where one test has several steps, fake::reset()
// between them keeps the commands of an earlier step out of the next comparison. sysctl() cuts the
// final newline so that values compare as plain text.
std::string sysctl(const std::string &path)
{
	std::string v = read_file("/proc/sys/net/" + path);
	if (!v.empty() && v.back() == '\n')
		v.pop_back();
	return v;
}

TEST(TcpParams, TheCongestionControlAndConntrackLimitsReachTheKernel)
{
	nvram_clear();
	nvram_set("tcp_congestion_control", "reno");
	nvram_set("ip_conntrack_tcp_timeouts", "1234");
	set_tcp_params();
	EXPECT_EQ(sysctl("ipv4/tcp_congestion_control"), "reno");
	// The conntrack entry may be absent from the running kernel, so its value is checked only when
	// something can be read there.
	if (!read_file("/proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established").empty()) {
		EXPECT_EQ(sysctl("netfilter/nf_conntrack_tcp_timeout_established"), "1234");
	}
	// The old names are not in this kernel: named in the log, no harm.
	EXPECT_TRUE(fake::logged("sysctl: cannot set net/ipv4/ip_conntrack_max"));
	// Another one the network namespace may use.
	std::string other = read_file("/proc/sys/net/ipv4/tcp_allowed_congestion_control").find("bbr") != std::string::npos
				    ? "bbr" : "reno";
	// A second value shows that the setting is followed, since the kernel might have been on reno
	// from the start. Where bbr is not allowed this repeats reno.
	nvram_set("tcp_congestion_control", other);
	set_tcp_params();
	EXPECT_EQ(sysctl("ipv4/tcp_congestion_control"), other);
}

TEST(Sysctl, ConfigWritesTheSetTunablesAndCleanupForgetsThem)
{
	nvram_clear();
	std::string before = sysctl("ipv4/tcp_fin_timeout");
	// The wanted value must differ from the current one, or the check after the write would prove
	// nothing: a kernel at 37 is given 38, any other is given 37.
	std::string want = before == "37" ? "38" : "37";
	nvram_set("net.ipv4.tcp_fin_timeout", want);
	// The nvram name is the path below /proc/sys with dots for slashes: this one ends up in
	// net/ipv4/conf/all/rp_filter.
	nvram_set("net.ipv4.conf.all.rp_filter", "1");
	start_sysctl_config();
	EXPECT_EQ(sysctl("ipv4/tcp_fin_timeout"), want);
	EXPECT_EQ(sysctl("ipv4/conf/all/rp_filter"), "1");
	start_sysctl_cleanup();
	EXPECT_FALSE(nvram_exists("net.ipv4.tcp_fin_timeout"));
	EXPECT_FALSE(nvram_exists("net.ipv4.conf.all.rp_filter"));
}

class Drivers : public testing::Test {
protected:
	// The list ends at the null pointer.
	const char *const candidates[3] = { "drv_a", "drv_b", nullptr };
	void SetUp() override
	{
		nvram_clear();
		write_file("/tmp/usb-devices", "T: Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#= 1\n");
	}
};

TEST_F(Drivers, AnUnchangedBusLoadsTheRecordedDriversWithoutProbing)
{
	// No hash is recorded yet, so both candidates are tried. Neither brings an interface, both are
	// unloaded again, and the result is 0 drivers.
	ASSERT_EQ(detect_drivers("/tmp/usb-devices", "usb_detected", "usbdrivers", candidates, true), 0);
	EXPECT_EQ(commands_of("insmod").size(), 2u) << "a new bus probes every candidate";
	EXPECT_EQ(commands_of("rmmod").size(), 2u) << "a candidate that adds no interface is unloaded";
	std::string hash = nvram_safe_get("usb_detected");
	EXPECT_EQ(hash.size(), 32u);

	fake::reset();
	// The recorded names differ from the candidates on purpose: loading r8152 and asix proves that
	// an unchanged listing uses the record and leaves drv_a and drv_b alone.
	nvram_set("usbdrivers", "r8152 asix");
	EXPECT_EQ(detect_drivers("/tmp/usb-devices", "usb_detected", "usbdrivers", candidates, true), 1);
	EXPECT_EQ(fake::command_lines(), (std::vector<std::string>{ "insmod r8152", "insmod asix" }));

	fake::reset();
	// Another listing gives another hash, so the candidates are probed again and the old record
	// "r8152 asix" is replaced by an empty one. The last argument, now false, selects modprobe and
	// modprobe -r in place of insmod and rmmod.
	write_file("/tmp/usb-devices", "T: Bus=02\n");
	detect_drivers("/tmp/usb-devices", "usb_detected", "usbdrivers", candidates, false);
	EXPECT_EQ(fake::command_lines(), (std::vector<std::string>{ "modprobe drv_a", "modprobe -r drv_a",
								    "modprobe drv_b", "modprobe -r drv_b" }));
	EXPECT_EQ(nvram_safe_get("usbdrivers"), "");
	EXPECT_NE(nvram_safe_get("usb_detected"), hash);
}

TEST_F(Drivers, ACandidateThatFailsToLoadIsUnloadedAndNotKept)
{
	// Every insmod now reports failure, yet an rmmod still follows each one before the next
	// candidate is tried.
	fake::script("insmod", 1);
	EXPECT_EQ(detect_drivers("/tmp/usb-devices", "usb_detected", "usbdrivers", candidates, true), 0);
	EXPECT_EQ(fake::command_lines(),
		  (std::vector<std::string>{ "insmod drv_a", "rmmod drv_a", "insmod drv_b", "rmmod drv_b" }));
}

// The loopback interface has one receive queue and one transmit queue.
TEST(HotplugNet, SpreadsANewInterfacesQueuesOverTheProcessors)
{
	if (cpu_count() < 2)
		GTEST_SKIP() << "one processor: nothing is written";
	// The event is passed in the environment, which outlives the test, so both variables are
	// removed again after the call.
	setenv("INTERFACE", "lo", 1);
	setenv("ACTION", "add", 1);
	start_hotplug_net();
	unsetenv("INTERFACE");
	unsetenv("ACTION");
	auto hex = [](const std::string &path) { return std::stoul(read_file(path), nullptr, 16); };
	// rps_cpus is a hexadecimal mask of processors; 1 stands for the first one.
	EXPECT_EQ(hex("/sys/class/net/lo/queues/rx-0/rps_cpus"), 1u);
	EXPECT_EQ(read_file("/sys/class/net/lo/queues/rx-0/rps_flow_cnt"), "256\n");
}

TEST(HotplugNet, AStationInterfaceIsBridgedOnlyWhenItsBaseIs)
{
	nvram_clear();
	// The setting belongs to the base interface wlan0, not to wlan0.sta1. Empty and "0" both mean
	// not bridged, so bringing the interface up is the one command expected.
	for (const char *bridged : { "", "0" }) {
		fake::reset();
		nvram_set("wlan0_bridged", bridged);
		setenv("INTERFACE", "wlan0.sta1", 1);
		setenv("ACTION", "add", 1);
		start_hotplug_net();
		EXPECT_EQ(fake::command_lines(), (std::vector<std::string>{ "ifconfig wlan0.sta1 up" })) << bridged;
	}
	fake::reset();
	// ACTION is still "add" from the loop, so the name alone makes the difference: with a shell
	// separator in it, no command is run at all.
	setenv("INTERFACE", "wlan0.sta1;reboot", 1);
	start_hotplug_net();
	EXPECT_TRUE(fake::command_lines().empty());
	unsetenv("INTERFACE");
	unsetenv("ACTION");
}

}
