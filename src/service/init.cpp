// The boot and shutdown sequences: the order in which the subsystems come
// up and go down.  Each service step leaves its name as crash breadcrumb
// (and as a debug line, so that the order can be read back).
#include <csignal>

#include "platform/airbag.h"
#include "platform/eval.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "service/ops.h"
#include "service/stop.h"
#include "sysinit/sysinit.h"

namespace {

void step(const char *name)
{
	airbag_setpostinfo(name);
	qv_debug(2, "init: %s", name);
}

void copy_lazy_wds()
{
	nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds"));
}

}

// The DHCP clients go first, with their event scripts still at work: a
// lease bound during the shutdown would otherwise start the WAN's
// services again behind it.
void stop_dhcp_events()
{
	killall("udhcpc", SIGKILL);
	killall("dhcpc", SIGKILL);
	killall("dhcpc_tv", SIGKILL);
}

int start_init_start()
{
	set_tcp_params();
	copy_lazy_wds();
	step("start_syslog");
	start_syslog();
	step("start_ipv6");
	start_ipv6();
	step("start_resetbutton");
	start_resetbutton();
	step("start_setup_vlans");
	start_setup_vlans();
	step("start_bridging");
	start_bridging();
	step("start_lan");
	start_lan();
	step("start_setup_vlans");
	start_setup_vlans();
	step("start_bonding");
	start_bonding();
	step("start_mkfiles");
	start_mkfiles();
	step("start_stabridge");
	start_stabridge();
	step("start_vlantagging");
	start_vlantagging();
	step("start_bridgesif");
	start_bridgesif();
	eval_va("startservices");
	nvram_set("sysup", "1");
	step("start_wan_boot");
	start_wan_boot();
	step("start_ttraff");
	start_ttraff();
	if (nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1)) {
		step("start_radio_off");
		start_radio_off();
		led_control(16, 1);
		led_control(17, 1);
		led_control(18, 1);
	} else {
		step("start_radio_on");
		start_radio_on();
	}
	step("start_radio_timer");
	start_radio_timer();
	step("start_chilli");
	start_chilli();
	step("start_wifidog");
	start_wifidog();
	step("start_httpd");
	start_httpd();
	led_control(1, 1);
	step("stop_resetbutton");
	stop_resetbutton();
	step("start_resetbutton");
	start_resetbutton();
	start_reset_bootfails();
	return eval_va("startservice_f", "modules_wait");
}

int start_init_stop()
{
	stop_dhcp_events();
	eval_va("stopservices");
	step("stop_radio_timer");
	stop_radio_timer();
	step("stop_ttraff");
	stop_ttraff();
	step("stop_wan");
	stop_wan();
	step("stop_stabridge");
	stop_stabridge();
	step("stop_bridging");
	stop_bridging();
	step("stop_bonding");
	stop_bonding();
	step("stop_bridgesif");
	stop_bridgesif();
	step("stop_vlantagging");
	stop_vlantagging();
	step("stop_lan");
	stop_lan();
	step("stop_resetbutton");
	stop_resetbutton();
	step("stop_ipv6");
	stop_ipv6();
	step("start_run_rc_shutdown");
	start_run_rc_shutdown();
	return 0;
}

int start_init_restart()
{
	copy_lazy_wds();
	return 0;
}
