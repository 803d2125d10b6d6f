// The boot and shutdown sequences: the order of their steps, read back
// from the breadcrumbs (debug lines) and the commands they run.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/nvram.h"
#include "service/helpers.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

// The steps, the firmware's init commands and the LED calls, in order.
std::vector<std::string> steps()
{
	// Other events, such as ordinary commands and other log lines, are left out. "log: debug:
	// init: start_lan" becomes "start_lan", while the service commands are kept with their
	// arguments.
	std::vector<std::string> out;
	for (const std::string &e : fake::events()) {
		const std::string crumb = "log: debug: init: ";
		// Searching backwards from position 0 can only match at the very start, so this tests for
		// a prefix.
		if (e.rfind(crumb, 0) == 0)
			out.push_back(e.substr(crumb.size()));
		else if (e == "startservices" || e == "stopservices" || e.rfind("startservice_f", 0) == 0)
			out.push_back(e);
	}
	return out;
}

// The boot steps show up only as debug lines, so "console_debug" must be on before a sequence
// runs. qv_debug_forget follows each change of the key, on the way in and on the way out, so that
// the new value takes effect and later tests do not inherit it.
class Init : public testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		nvram_set("console_debug", "1");
		qv_debug_forget();
		nvram_set("wl_lazy_wds", "1");
	}
	void TearDown() override
	{
		nvram_unset("console_debug");
		qv_debug_forget();
	}
};

TEST_F(Init, StartBringsTheSystemUpInItsOrder)
{
	// startservice_f is the last command of the sequence, so its made-up status of 3 is what
	// start_init_start must hand back.
	fake::script("startservice_f", 3);
	EXPECT_EQ(start_init_start(), 3) << "the status of the last command";
	// The order is compared in full, repeats included: the VLANs are set up once before the
	// bridges and again after the LAN, and the reset button's service is stopped and started again
	// near the end.
	EXPECT_EQ(steps(), (std::vector<std::string>{
				   "start_syslog", "start_ipv6", "start_resetbutton", "start_setup_vlans",
				   "start_bridging", "start_lan", "start_setup_vlans", "start_bonding", "start_mkfiles",
				   "start_stabridge", "start_vlantagging", "start_bridgesif", "startservices",
				   "start_wan_boot", "start_ttraff", "start_radio_on", "start_radio_timer", "start_chilli",
				   "start_wifidog", "start_httpd", "stop_resetbutton", "start_resetbutton",
				   "startservice_f modules_wait" }));
	EXPECT_EQ(nvram_safe_get("sysup"), "1");
	EXPECT_EQ(nvram_safe_get("wl0_lazy_wds"), "1");
	EXPECT_EQ(nvram_safe_get("boot_fails"), "") << "a boot count of 0 is left alone";
}

TEST_F(Init, TheRadioOffButtonKeepsTheRadiosOffOnlyWhenBootingOffIsAsked)
{
	for (const char *boot_off : { "0", "1" }) {
		// Drops the events of the previous pass, whose radio step would otherwise be counted
		// again.
		fake::reset();
		nvram_set("radiooff_button", "1");
		nvram_set("radiooff_boot_off", boot_off);
		// Set on each pass because the one before ended with the count at 0. Starting from 1 shows
		// that the boot itself clears it.
		nvram_set("boot_fails", "1");
		start_init_start();
		std::vector<std::string> s = steps();
		bool off = std::string(boot_off) == "1";
		EXPECT_EQ(std::count(s.begin(), s.end(), "start_radio_off"), off ? 1 : 0);
		EXPECT_EQ(std::count(s.begin(), s.end(), "start_radio_on"), off ? 0 : 1);
		EXPECT_EQ(nvram_safe_get("boot_fails"), "0") << "the boot got to its end";
	}
}

TEST_F(Init, StopKillsTheDhcpClientsFirstAndTakesTheLanDownLast)
{
	// Real processes stand in for the client and its event script, since the kill leaves no entry
	// in the steps. It is seen only in the signal that reap reports.
	pid_t client = start_daemon("udhcpc");
	pid_t script = start_daemon("dhcpc");
	start_init_stop();
	EXPECT_EQ(reap(client), SIGKILL);
	EXPECT_EQ(reap(script), SIGKILL) << "an event script still at work would start the WAN again";
	// Services stop before the network they use. The LAN goes after the bridges, bonds and VLANs
	// built on it, and the shutdown script runs at the very end.
	EXPECT_EQ(steps(), (std::vector<std::string>{ "stopservices", "stop_radio_timer", "stop_ttraff", "stop_wan",
						      "stop_stabridge", "stop_bridging", "stop_bonding",
						      "stop_bridgesif", "stop_vlantagging", "stop_lan",
						      "stop_resetbutton", "stop_ipv6", "start_run_rc_shutdown" }));
}

// No command may run here: a restart that repeated the start sequence would take a working network
// down and up again.
TEST_F(Init, RestartOnlyMirrorsTheLazyWdsSetting)
{
	nvram_set("wl_lazy_wds", "7");
	start_init_restart();
	EXPECT_EQ(nvram_safe_get("wl0_lazy_wds"), "7");
	EXPECT_TRUE(fake::command_lines().empty());
}

}
