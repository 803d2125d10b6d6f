// The boot-failure guard: boots that do not reach the end of init_start
// are counted in the settings image; the fifth resets to the defaults.
#include <string>

#include "platform/board.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "service/ops.h"

namespace {

constexpr int max_bootfails = 5;

// Reads what must survive into locals first, because nvram_clear empties the store they come from.
void reset_after_bootfails()
{
	qv_loginfo("init", "boot failed %d times, do reset and reboot", max_bootfails);
	std::string ipaddr = nvram_safe_get("lan_ipaddr").substr(0, 31);
	std::string netmask = nvram_safe_get("lan_netmask").substr(0, 31);
	std::string gateway = nvram_safe_get("lan_gateway").substr(0, 31);
	int open = nvram_geti("boot_fail_open");
	int keepip = nvram_geti("boot_fail_keepip");
	nvram_clear();
	// Stores 6, above the limit, so that start_check_bootfails takes its last branch on the next
	// boot instead of resetting in a loop.
	nvram_seti("boot_last_fail", max_bootfails + 1);
	nvram_seti("boot_fails", max_bootfails + 1);
	if (!open) {
		for (int i = 0; i < 4; i++)
			nvram_nset("disabled", "wlan%d_net_mode", i);
		for (int i = 0; i < 4; i++)
			nvram_nset("disabled", "wl%d_net_mode", i);
	}
	if (keepip) {
		nvram_set("lan_ipaddr", ipaddr);
		nvram_set("lan_netmask", netmask);
		nvram_set("lan_gateway", gateway);
	}
	// Not the async commit used elsewhere here: the reboot follows at once.
	nvram_commit();
	board_reboot();
}

}

// Counts a boot as failed in advance; start_reset_bootfails takes that back once the boot gets
// through.
int start_check_bootfails()
{
	if (nvram_match("no_bootfails", "1"))
		return 0;
	int n = nvram_geti("boot_fails");
	if (n <= 0) {
		qv_loginfo("init", "no previous bootfails detected! (all ok)");
		nvram_seti("boot_fails", 1);
		nvram_async_commit();
	} else if (n < max_bootfails) {
		qv_loginfo("init", "boot failed %d times, will reset after %d attempts", n, max_bootfails);
		// n leaves out the present boot. With 4 stored this is the fifth try, so the reset comes
		// now; with 3 stored, 4 is written and the boot goes on.
		if (n + 1 == max_bootfails) {
			reset_after_bootfails();
		} else {
			nvram_seti("boot_last_fail", n + 1);
			nvram_seti("boot_fails", n + 1);
			nvram_async_commit();
		}
	} else if (n == max_bootfails) {
		reset_after_bootfails();
	} else {
		qv_loginfo("init", "boot still failed after reset. hopeless. do not alter count anymore");
	}
	return 0;
}

int start_reset_bootfails()
{
	// Also clears the 6 left by a reset, so one good boot makes the guard count from the start
	// again.
	if (nvram_geti("boot_fails") != 0) {
		nvram_seti("boot_fails", 0);
		nvram_async_commit();
	}
	return 0;
}
