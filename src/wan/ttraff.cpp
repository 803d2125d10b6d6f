// The traffic counter: ttraff counts an interface's traffic (by default the
// WAN's) and reads its further settings itself.
#include <string>

#include "platform/eval.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "wireless/wireless.h"

int start_ttraff()
{
	stop_ttraff();
	if (!nvram_matchi("ttraff_enable", 1))
		return 0;
	if (nvram_safe_get("ttraff_iface").empty() && (nvram_match("wan_proto", "disabled") || !getWET().empty()))
		return 0;
	log_eval_va("ttraff");
	return 0;
}
