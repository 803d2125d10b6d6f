// The boot-failure guard across boots, and the reset it makes.
#include <gtest/gtest.h>
#include <string>

#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

// The match is on the whole event, so a log line that merely mentions a reboot does not count as
// one.
bool rebooted()
{
	for (const std::string &e : fake::events())
		if (e == "reboot")
			return true;
	return false;
}

// One boot: the two settings the guard reads, and the count, reset and log line that must follow.
// An empty "fails" stands for a key that is not there, and an empty "log" for no check of the log.
struct bootfails_case {
	const char *fails;	// "boot_fails" at boot
	const char *no_bootfails;
	const char *fails_after;
	bool reset;
	const char *log;
};

class Bootfails : public testing::TestWithParam<bootfails_case> {
protected:
	void SetUp() override
	{
		nvram_clear();
		nvram_set("lan_ipaddr", "10.1.2.3");
		// The name serves as a marker: the guard's reset wipes it, while a boot that is only
		// counted leaves it in place.
		nvram_set("router_name", "kept-until-reset");
	}
};

TEST_P(Bootfails, CountsFailedBootsAndResetsOnTheFifth)
{
	const bootfails_case &c = GetParam();
	// An empty count is not written at all, so the first row runs against a store without the key
	// instead of one holding an empty value.
	if (*c.fails)
		nvram_set("boot_fails", c.fails);
	nvram_set("no_bootfails", c.no_bootfails);
	start_check_bootfails();
	EXPECT_EQ(nvram_safe_get("boot_fails"), c.fails_after);
	EXPECT_EQ(rebooted(), c.reset);
	EXPECT_EQ(nvram_exists("router_name"), !c.reset) << "the reset clears the store";
	if (*c.log) {
		EXPECT_TRUE(fake::logged(c.log)) << c.log;
	}
}

// A stored 3 becomes 4 without a reset. A stored 4 makes this the fifth attempt, so the store is
// cleared, 6 is written and the router reboots. The next boot finds 6 and goes on without another
// reset, which keeps a router that still fails from resetting in a loop. With "no_bootfails" at 1
// the count is not touched, not even created.
INSTANTIATE_TEST_SUITE_P(
	Boots, Bootfails,
	testing::Values(bootfails_case{ "", "0", "1", false, "init: no previous bootfails detected! (all ok)" },
			bootfails_case{ "0", "0", "1", false, "no previous bootfails detected" },
			bootfails_case{ "1", "0", "2", false, "boot failed 1 times, will reset after 5 attempts" },
			bootfails_case{ "3", "0", "4", false, "boot failed 3 times, will reset after 5 attempts" },
			bootfails_case{ "4", "0", "6", true, "boot failed 4 times, will reset after 5 attempts" },
			bootfails_case{ "5", "0", "6", true, "boot failed 5 times, do reset and reboot" },
			bootfails_case{ "6", "0", "6", false, "boot still failed after reset. hopeless" },
			bootfails_case{ "3", "1", "3", false, "" },
			bootfails_case{ "", "1", "", false, "" }));

TEST(BootfailsReset, ClosesTheRadiosUnlessToldAndKeepsTheLanAddressWhenAsked)
{
	for (bool open : { false, true }) {
		for (bool keepip : { false, true }) {
			nvram_clear();
			// A count of 5 makes the guard reset on this very call, so each of the four
			// combinations sees the store as the reset leaves it.
			nvram_set("boot_fails", "5");
			nvram_set("boot_fail_open", open ? "1" : "0");
			nvram_set("boot_fail_keepip", keepip ? "1" : "0");
			nvram_set("lan_ipaddr", "10.1.2.3");
			nvram_set("lan_netmask", "255.255.0.0");
			nvram_set("lan_gateway", "10.1.0.1");
			start_check_bootfails();
			SCOPED_TRACE(std::string("open ") + (open ? "1" : "0") + " keepip " + (keepip ? "1" : "0"));
			EXPECT_EQ(nvram_safe_get("boot_last_fail"), "6");
			// The radio modes are written under both key families, "wlan0" to "wlan3" and "wl0" to
			// "wl3". With "boot_fail_open" at 1 none of them is written, and the cleared store
			// reads back as empty.
			for (int i = 0; i < 4; i++) {
				EXPECT_EQ(nvram_nget("wlan%d_net_mode", i), open ? "" : "disabled");
				EXPECT_EQ(nvram_nget("wl%d_net_mode", i), open ? "" : "disabled");
			}
			EXPECT_EQ(nvram_safe_get("lan_ipaddr"), keepip ? "10.1.2.3" : "");
			EXPECT_EQ(nvram_safe_get("lan_netmask"), keepip ? "255.255.0.0" : "");
			EXPECT_EQ(nvram_safe_get("lan_gateway"), keepip ? "10.1.0.1" : "");
		}
	}
}

// The 6 left by a reset must go back to 0 as well. Otherwise the guard would stay in its given-up
// state and a later run of failed boots would no longer bring a reset.
TEST(BootfailsReset, ACompleteBootClearsTheCount)
{
	nvram_clear();
	nvram_set("boot_fails", "3");
	start_reset_bootfails();
	EXPECT_EQ(nvram_safe_get("boot_fails"), "0");
	nvram_set("boot_fails", "6");
	start_reset_bootfails();
	EXPECT_EQ(nvram_safe_get("boot_fails"), "0");
}

}
