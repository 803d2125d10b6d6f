// The small daemons that run on request: wake-on-LAN, nstxd, the
// conntrack notifier and the process monitor.
#include "platform/eval.h"
#include "platform/nvram.h"
#include "service/ops.h"

namespace {

void launch(const char *name)
{
	const char *argv[] = { name, nullptr };
	_log_evalpid(argv, nullptr, 0, nullptr);
}

}

int start_wol()
{
	stop_wol();
	if (!nvram_matchi("wol_enable", 0))
		launch("wol");
	return 0;
}

int start_nstxd()
{
	if (!nvram_matchi("nstxd_enable", 1))
		return 0;
	stop_nstxd();
	return log_eval_va("nstxd");
}

int start_notifier()
{
	if (!nvram_match("warn_enabled", "1"))
		return 0;
	return log_eval_va("notifier");
}

int start_process_monitor()
{
	if (!nvram_matchi("pmonitor_enable", 0))
		launch("process_monitor");
	return 0;
}
