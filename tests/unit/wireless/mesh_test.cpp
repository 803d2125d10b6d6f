// Mesh parameters: every parameter of every enabled mesh interface, in
// table order, from its setting or its default; disabled radios skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "wireless/mesh.h"

namespace {

// Checks the iw commands that the mesh code issues, by filling the settings store, calling one of
// three entry points and comparing the recorded commands as a whole, so order and duplicates
// count. The table pairs each parameter with its default, and params_of turns it into the lines
// one interface should produce. The tests go from all radios, through a single parameter, to one
// interface whose stored values are partly unusable. Settings must be in the store before the
// call, because the commands are built from them.
const char *const table[][2] = {
	{ "mesh_fwding", "1" }, { "mesh_retry_timeout", "100" }, { "mesh_confirm_timeout", "100" },
	{ "mesh_holding_timeout", "100" }, { "mesh_max_peer_links", "3" }, { "mesh_max_retries", "3" },
	{ "mesh_ttl", "5" }, { "mesh_element_ttl", "3" }, { "mesh_auto_open_plinks", "1" },
	{ "mesh_hwmp_max_preq_retries", "2" }, { "mesh_path_refresh_time", "1000" },
	{ "mesh_min_discovery_timeout", "100" }, { "mesh_hwmp_active_path_timeout", "5000" },
	{ "mesh_hwmp_preq_min_interval", "10" }, { "mesh_hwmp_net_diameter_traversal_time", "50" },
	{ "mesh_hwmp_rootmode", "0" }, { "mesh_hwmp_rann_interval", "5000" }, { "mesh_gate_announcements", "0" },
	{ "mesh_sync_offset_max_neighor", "10" }, { "mesh_rssi_threshold", "-80" },
	{ "mesh_hwmp_active_path_to_root_timeout", "6000" }, { "mesh_hwmp_confirmation_interval", "5000" },
	{ "mesh_power_mode", "active" }, { "mesh_awake_window", "10" }, { "mesh_plink_timeout", "0" },
	{ "mesh_nolearn", "0" }, { "mesh_connected_to_gate", "0" }, { "mesh_connected_to_as", "0" },
};

// Builds one command per table row, in table order. Only mesh_ttl can differ from its default,
// through the second argument: params_of("wlan0", "9") ends that one line in 9.
std::vector<std::string> params_of(const std::string &ifname, const std::string &ttl = "5")
{
	std::vector<std::string> out;
	for (const auto &p : table)
		out.push_back("iw dev " + ifname + " set mesh_param " + p[0] + " "
			      + (std::string(p[0]) == "mesh_ttl" ? ttl : p[1]));
	return out;
}

TEST(MeshParams, EveryMeshInterfaceOfTheEnabledRadios)
{
	nvram_clear();
	fake::radios(3, true);
	// Expected are wlan0, wlan1.1 and wlan1.3. wlan1 is an access point itself, yet its mesh
	// interfaces count, while wlan0.1 (ap) and wlan1.2 (disabled) do not. wlan2 and wlan2.1 are
	// both mesh, but the radio's disabled net mode rules out the two together.
	for (const auto &[k, v] : std::vector<std::pair<const char *, const char *>> {
		     { "wlan0_mode", "mesh" }, { "wlan0_mesh_ttl", "9" },
		     { "wlan0_vifs", "wlan0.1" }, { "wlan0.1_mode", "ap" },
		     { "wlan1_mode", "ap" }, { "wlan1_vifs", "wlan1.1 wlan1.2 wlan1.3" }, { "wlan1.1_mode", "mesh" },
		     { "wlan1.2_mode", "disabled" }, { "wlan1.3_mode", "mesh" },
		     { "wlan2_mode", "mesh" }, { "wlan2_net_mode", "disabled" }, { "wlan2_vifs", "wlan2.1" }, { "wlan2.1_mode", "mesh" } })
		nvram_set(k, v);
	char name[] = "mesh_params";
	char *argv[] = { name, nullptr };
	// Real elapsed time is measured, on a clock that does not jump when the system time is set, so
	// this test needs at least six seconds to pass.
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(mesh_params_main(1, argv), 0);
	double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	std::vector<std::string> want = params_of("wlan0", "9"), w11 = params_of("wlan1.1"), w13 = params_of("wlan1.3");
	want.insert(want.end(), w11.begin(), w11.end());
	want.insert(want.end(), w13.begin(), w13.end());
	EXPECT_EQ(fake::command_lines(), want);
	EXPECT_GE(took, 6.0);	// 3 seconds for each of the two enabled radios
	EXPECT_LT(took, 9.0);	// none for the disabled one
	EXPECT_EQ(nvram_safe_get("wlan1.1_mesh_rssi_threshold"), "-80");	// the default is stored
}

TEST(MeshParams, OneParameter)
{
	nvram_clear();
	// The third argument is a default: with an empty store -80 is used, while below the stored
	// "deep" wins over "active".
	set_mesh_param("wlan0", "mesh_rssi_threshold", "-80");
	nvram_set("wlan0_mesh_power_mode", "deep");
	set_mesh_param("wlan0", "mesh_power_mode", "active");
	EXPECT_EQ(fake::command_lines(), (std::vector<std::string> { "iw dev wlan0 set mesh_param mesh_rssi_threshold -80",
								     "iw dev wlan0 set mesh_param mesh_power_mode deep" }));
}

TEST(MeshParams, ValuesIwCannotTakeAreLeftOut)
{
	nvram_clear();
	nvram_set("wlan0_mesh_ttl", "-PWNED");
	nvram_set("wlan0_mesh_power_mode", "sleepy");
	// A negative number is a valid value here, so the refusal of "-PWNED" cannot rest on its
	// leading minus alone.
	nvram_set("wlan0_mesh_rssi_threshold", "-75");
	set_mesh_params("wlan0");
	std::vector<std::string> want;
	// The wanted list is the default one without the two refused parameters and with -75 in place
	// of -80. The remaining lines keep their order, so one bad value must not stop those after it.
	for (const std::string &l : params_of("wlan0"))
		if (l.find(" mesh_ttl ") == std::string::npos && l.find(" mesh_power_mode ") == std::string::npos)
			want.push_back(l.find("mesh_rssi_threshold") != std::string::npos ? "iw dev wlan0 set mesh_param mesh_rssi_threshold -75" : l);
	EXPECT_EQ(fake::command_lines(), want);
	EXPECT_TRUE(fake::logged("wlan0_mesh_ttl \"-PWNED\" is not a value of mesh_ttl, left out"));
	EXPECT_TRUE(fake::logged("wlan0_mesh_power_mode \"sleepy\" is not a value of mesh_power_mode"));
}

}
