// The unit tests' seams themselves: what every other test relies on.
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/board.h"
#include "platform/eval.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "platform/wifi.h"
#include "support/fakes.h"
#include "support/util.h"

namespace {

// Both tests leave state behind; whichever runs second must start clean.
void starts_clean_and_leaves_state()
{
	// The checks come before the changes. Each test of the pair calls this, so the result does not
	// depend on which runs first, and a setting that outlives its test fails the other one.
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_TRUE(fake::log_lines().empty());
	EXPECT_EQ(getRouterBrand(), 0);
	EXPECT_EQ(getSystemMac(), "");
	EXPECT_EQ(getdevicecount(), 0);
	// Status 0 shows that the script set below, which makes brctl return 3, is gone.
	EXPECT_EQ(eval_va("brctl", "show"), 0);
	qv_loginfo("x", "y");
	fake::script("brctl", 3);
	fake::board(7, "00:11:22:33:44:55");
	fake::radios(2, true);
	fake::pass_through(true);
}

TEST(fake_reset, before_every_test_one)
{
	starts_clean_and_leaves_state();
}

TEST(fake_reset, before_every_test_two)
{
	starts_clean_and_leaves_state();
}

TEST(fake_runner, scripts_by_base_name_and_writes_the_output)
{
	// A script stays in force for every later call of that program: the three calls below all get
	// status 2, and the text goes to whichever of output file or capture the call names.
	fake::script("ip", 2, "1: lo\n");
	EXPECT_EQ(eval_va("/usr/sbin/ip", "link"), 2);
	const char *argv[] = { "ip", "addr", nullptr };
	EXPECT_EQ(_evalpid(argv, "/tmp/ip.out", 0, nullptr), 2);
	EXPECT_EQ(read_file("/tmp/ip.out"), "1: lo\n");
	std::string out;
	run_request req;
	req.argv = { "ip", "route" };
	req.capture = &out;
	EXPECT_EQ(run_command(req), 2);
	EXPECT_EQ(out, "1: lo\n");
	// The whole base name has to match, so ipx is not covered by the script for ip and gets the
	// default status 0.
	EXPECT_EQ(eval_va("ipx"), 0);
	EXPECT_EQ(fake::commands()[1].output, "/tmp/ip.out");
}

TEST(fake_runner, records_environment_and_pid_holder_starts)
{
	setenv("QV_FAKE_ENV", "v 1", 1);
	const char *argv[] = { "udhcpc", "-i", "eth0", nullptr };
	pid_t pid = 0;
	EXPECT_EQ(_evalpid(argv, nullptr, 0, &pid), 0);
	unsetenv("QV_FAKE_ENV");
	// The caller gets a positive pid, as after a real start, though nothing was started.
	EXPECT_GT(pid, 0);
	EXPECT_NE(kill(pid, 0), 0);	// names no process
	ASSERT_EQ(fake::commands().size(), 1u);
	const recorded_command &c = fake::commands()[0];
	EXPECT_FALSE(c.waited);
	// The environment was recorded when the command ran, so the entry is still found after the
	// unsetenv.
	EXPECT_NE(std::find(c.env.begin(), c.env.end(), "QV_FAKE_ENV=v 1"), c.env.end());
}

TEST(fake_inventory, board_and_radios_are_as_declared)
{
	fake::board(42, "00:11:22:33:44:55");
	fake::radios(2, true);
	EXPECT_EQ(getRouterBrand(), 42);
	EXPECT_EQ(getSystemMac(), "00:11:22:33:44:55");
	EXPECT_EQ(getdevicecount(), 2);
	EXPECT_TRUE(is_mac80211("wlan0"));
	// An interface with a suffix counts as its radio's: wlan1.2 belongs to wlan1. Two radios are
	// wlan0 and wlan1, so wlan2 is not one.
	EXPECT_TRUE(is_mac80211("wlan1.2"));
	EXPECT_FALSE(is_mac80211("wlan2"));
	EXPECT_FALSE(is_mac80211("eth0"));
	// The radios are still declared, but no longer as mac80211 ones.
	fake::radios(2, false);
	EXPECT_FALSE(is_mac80211("wlan0"));
}

TEST(led_control, logs_the_led_and_action_it_cannot_switch)
{
	EXPECT_EQ(led_control(LED_SEC0, LED_ON), -1);
	// The message carries the numbers behind the constants, LED_SEC0 as 17 and LED_ON as 0.
	EXPECT_EQ(fake::log_lines(), std::vector<std::string>{ "led: no LED 17 on this board (action 0)" });
}

}
