// Early bring-up: the default queueing discipline's module, the progress
// lines, and what a board that does not own its kernel leaves alone.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "platform/nvram.h"
#include "service/helpers.h"
#include "service/ops.h"
#include "support/daemon.h"
#include "support/fakes.h"

namespace {

// One choice of settings and the single kernel module that must be loaded for it.
struct qdisc_case {
	const char *aqd, *congestion, *module;
};

class DefaultQdisc : public testing::TestWithParam<qdisc_case> {};

TEST_P(DefaultQdisc, LoadsTheModuleOfTheSettingsDiscipline)
{
	const qdisc_case &c = GetParam();
	nvram_clear();
	nvram_set("svqos_aqd", c.aqd);
	nvram_set("tcp_congestion_control", c.congestion);
	outcome o = captured([] { return start_devinit(); });
	// The whole list is compared, so a second insmod, or one for another module, fails as well as
	// a missing one.
	EXPECT_EQ(commands_of("insmod"), (std::vector<std::string>{ std::string("insmod ") + c.module }));
	EXPECT_EQ(o.err, "starting hotplug\nstart MSTP Daemon\ndone\n");
}

// codel, fq_codel and pie load the module of their own name. "cake" and an empty setting fall back
// to sch_sfq. The last row shows that the congestion control does not change the choice: pie with
// bbr still loads sch_pie.
INSTANTIATE_TEST_SUITE_P(Settings, DefaultQdisc,
			 testing::Values(qdisc_case{ "codel", "cubic", "sch_codel" },
					 qdisc_case{ "fq_codel", "cubic", "sch_fq_codel" },
					 qdisc_case{ "pie", "cubic", "sch_pie" },
					 qdisc_case{ "cake", "cubic", "sch_sfq" },
					 qdisc_case{ "", "cubic", "sch_sfq" },
					 qdisc_case{ "pie", "bbr", "sch_pie" }));

TEST(Devinit, LeavesTheKernelsDevicesAndMountsAlone)
{
	nvram_clear();
	// Any node already there is removed first, so finding none afterwards shows that the bring-up
	// did not make one.
	unlink("/dev/watchdog");
	// A new file system mounted over /tmp would hide this file, so being able to read it back
	// proves that no mount took place.
	write_file("/tmp/.devinit-probe", "kept");
	captured([] { return start_devinit(); });
	captured([] { return start_sysinit(); });
	struct stat st;
	// lstat does not follow links, so even a symbolic link that points nowhere would count as a
	// node.
	EXPECT_NE(lstat("/dev/watchdog", &st), 0) << "no watchdog node where the kernel is not the board's";
	EXPECT_NE(lstat("/dev/rtc", &st), 0);
	EXPECT_TRUE(commands_of("hwclock").empty()) << "the machine's clock is not the board's";
	EXPECT_EQ(read_file("/tmp/.devinit-probe"), "kept") << "the mounted /tmp was not covered";
	for (const char *d : { "/tmp/var", "/var/lock/subsys", "/tmp/services" })
		EXPECT_EQ(file_mode(d), 0777u) << d;
}

TEST(Sysinit, TakesTheMacAddressOfIxp0)
{
	nvram_clear();
	// The address is read from a real interface, made here as one end of a veth pair, which needs
	// the right to change network links. Without it the checks below would mean nothing, so the
	// test stops if the command fails.
	ASSERT_EQ(sh("ip link add ixp0 address 02:11:22:33:44:55 type veth peer name ixp0p"), 0);
	outcome o = captured([] { return start_sysinit(); });
	EXPECT_EQ(nvram_safe_get("et0macaddr"), "02:11:22:33:44:55");
	EXPECT_EQ(nvram_safe_get("et0macaddr_safe"), "02:11:22:33:44:55");
	EXPECT_EQ(nvram_safe_get("wl0_ifname"), "wlan0");
	EXPECT_EQ(nvram_safe_get("use_crypto"), "0");
	EXPECT_NE(o.err.find("Read MAC Addresses from EEPROM\n"), std::string::npos);
	// Deleting one end of a veth pair removes the other too. The checks above do not end the test
	// when they fail, so this line is still reached and later tests find no ixp0.
	sh("ip link del ixp0");
}

}
