// 802.11s tuning parameters of the mesh interfaces.  The kernel takes them
// only once the interface has joined its mesh.
#include "wireless/mesh.h"

#include <cstring>
#include <unistd.h>

#include "platform/eval.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "service/ops.h"

namespace {

// In the order they are applied; the names are iw's (and so is the spelling
// of "neighor").
const struct {
	// The name serves twice, as iw's parameter and as the end of the setting's name. Defaults are
	// strings because they pass through as text, and the power mode's is a word.
	const char *name, *def;
} mesh_params[] = {
	{ "mesh_fwding", "1" },
	{ "mesh_retry_timeout", "100" },
	{ "mesh_confirm_timeout", "100" },
	{ "mesh_holding_timeout", "100" },
	{ "mesh_max_peer_links", "3" },
	{ "mesh_max_retries", "3" },
	{ "mesh_ttl", "5" },
	{ "mesh_element_ttl", "3" },
	{ "mesh_auto_open_plinks", "1" },
	{ "mesh_hwmp_max_preq_retries", "2" },
	{ "mesh_path_refresh_time", "1000" },
	{ "mesh_min_discovery_timeout", "100" },
	{ "mesh_hwmp_active_path_timeout", "5000" },
	{ "mesh_hwmp_preq_min_interval", "10" },
	{ "mesh_hwmp_net_diameter_traversal_time", "50" },
	{ "mesh_hwmp_rootmode", "0" },
	{ "mesh_hwmp_rann_interval", "5000" },
	{ "mesh_gate_announcements", "0" },
	{ "mesh_sync_offset_max_neighor", "10" },
	{ "mesh_rssi_threshold", "-80" },
	{ "mesh_hwmp_active_path_to_root_timeout", "6000" },
	{ "mesh_hwmp_confirmation_interval", "5000" },
	{ "mesh_power_mode", "active" },
	{ "mesh_awake_window", "10" },
	{ "mesh_plink_timeout", "0" },
	{ "mesh_nolearn", "0" },
	{ "mesh_connected_to_gate", "0" },
	{ "mesh_connected_to_as", "0" },
};

// Either setting switches the interface off: its network mode or its operating mode.
bool disabled(const char *ifname)
{
	return nvram_nmatch("disabled", "%s_net_mode", ifname) || nvram_nmatch("disabled", "%s_mode", ifname);
}

}

// The setting is named after interface and parameter, so "mesh_ttl" on wlan0 is read from
// wlan0_mesh_ttl, with def standing in when there is none.
void set_mesh_param(const char *ifname, const char *param, const char *def)
{
	char key[64];
	qv_snprintf(key, sizeof(key), "%s_%s", ifname, param);
	std::string value = nvram_default_get(key, def);
	// iw takes a number, or one of three words for the power mode.
	bool ok = !strcmp(param, "mesh_power_mode") ? value == "active" || value == "light" || value == "deep"
						     : number_value(value, -2147483648LL, 4294967295LL).has_value();
	// The accepted range joins signed and unsigned 32-bit numbers, so the threshold's -80 passes.
	// A bad value costs this one parameter; set_mesh_params goes on with the next.
	if (!ok) {
		qv_loginfo("mac80211", "%s \"%s\" is not a value of %s, left out", key, log_safe(value).c_str(), param);
		return;
	}
	eval_va("iw", "dev", ifname, "set", "mesh_param", param, value);
}

void set_mesh_params(const char *ifname)
{
	qv_debug(1, "mac80211: start %s", "set_mesh_params");
	for (const auto &p : mesh_params)
		set_mesh_param(ifname, p.name, p.def);
	qv_debug(1, "mac80211: leave %s", "set_mesh_params");
}

// Walks the radios wlan0, wlan1 and so on, and applies the table to each mesh interface among them
// and their virtual interfaces. A disabled radio is skipped together with its virtual interfaces.
int mesh_params_main(int argc, char **argv)
{
	qv_debug(1, "mac80211: start %s", "mesh_params_main");
	int count = getdevicecount();
	for (int i = 0; i < count; i++) {
		char wif[32];
		qv_snprintf(wif, sizeof(wif), "wlan%d", i);
		if (disabled(wif))
			continue;
		// Gives the interfaces time to join their mesh first. The wait comes before the mode is
		// looked at, so two enabled radios cost about six seconds even without a mesh.
		sleep(3);
		if (nvram_nmatch("mesh", "%s_mode", wif))
			set_mesh_params(wif);
		for (const std::string &v : word_list(nvram_nget("wlan%d_vifs", i), 32))
			if (valid_ifname(v) && !nvram_nmatch("disabled", "%s_mode", v.c_str()) && nvram_nmatch("mesh", "%s_mode", v.c_str()))
				set_mesh_params(v.c_str());
	}
	qv_debug(1, "mac80211: leave %s", "mesh_params_main");
	return 0;
}
