// The fast path: what each mode loads, unloads and says, and the
// no-tracking rule.
#include "fw_test.h"

using namespace fwtest;

namespace {

using lines = std::vector<std::string>;

// The module and control commands, shell lines without their "/bin/sh -c".
lines fast_path_commands()
{
	lines out;
	for (std::string l : fake::command_lines()) {
		if (l.rfind("/bin/sh -c ", 0) == 0)
			l = l.substr(11);
		out.push_back(l);
	}
	return out;
}

const lines unload_sfe = { "rmmod fast-classifier", "rmmod shortcut-fe-ipv6", "rmmod shortcut-fe" };
const lines ecm_echo = { "echo 1 > /sys/kernel/debug/ecm/front_end_ipv4_stop", "echo 1 > /sys/kernel/debug/ecm/front_end_ipv6_stop",
			 "echo 1 > /sys/kernel/debug/ecm/ecm_db/defunct_all" };
const lines unload_ecm = { "rmmod ecm", "rmmod hyfi-bridging", "rmmod qca-nss-sfe" };

lines join(std::initializer_list<lines> parts)
{
	lines out;
	for (const lines &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

} // namespace

struct sfe_case {
	const char *mode;
	lines commands;
	const char *log;	// "" for none
};

class FastPath : public testing::TestWithParam<sfe_case> {};

TEST_P(FastPath, ModeLoadsItsAcceleratorAndUnloadsTheOthers)
{
	nvram_clear();
	nvram_set("sfe", GetParam().mode);
	start_sfe();
	EXPECT_EQ(fast_path_commands(), GetParam().commands);
	if (*GetParam().log)
		EXPECT_TRUE(fake::logged(GetParam().log));
	else
		EXPECT_TRUE(fake::log_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
	Modes, FastPath,
	testing::Values(
		sfe_case{ "1",
			  join({ { "modprobe ipv6", "insmod shortcut-fe", "insmod shortcut-fe-ipv6", "insmod fast-classifier" },
				 ecm_echo, unload_ecm,
				 { "echo 1 > /sys/fast_classifier/skip_to_bridge_ingress",
				   "echo 0 > /proc/sys/dev/nss/general/redirect" } }),
			  "sfe: shortcut (SFE) forwarding engine successfully started" },
		sfe_case{ "2", join({ unload_sfe, ecm_echo, unload_ecm, { "echo 0 > /proc/sys/dev/nss/general/redirect" } }),
			  "ctf: fast path (CTF) forwarding successfully started" },
		sfe_case{ "3",
			  join({ unload_sfe,
				 { "insmod qca-nss-sfe", "insmod hyfi-bridging", "insmod ecm front_end_selection=1",
				   "echo 1 > /proc/sys/dev/nss/general/redirect" } }),
			  "ecm-nss: Enhanced Connection Manager (ECM) forwarding engine successfully started" },
		sfe_case{ "4",
			  join({ unload_sfe,
				 { "insmod qca-nss-sfe", "insmod hyfi-bridging", "insmod ecm front_end_selection=2",
				   "echo 0 > /proc/sys/dev/nss/general/redirect" } }),
			  "ecm-nss: shortcut (NSS-SFE) forwarding engine successfully started" },
		sfe_case{ "5",
			  join({ unload_sfe,
				 { "insmod qca-nss-sfe", "insmod hyfi-bridging", "insmod ecm front_end_selection=4",
				   "echo 1 > /proc/sys/dev/nss/general/redirect" } }),
			  "ecm-nss: Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started" },
		sfe_case{ "0", join({ unload_sfe, ecm_echo, { "echo 0 > /proc/sys/dev/nss/general/redirect" }, unload_ecm }), "" }));

TEST(FastPath, StopUnloadsEverythingAndSaysSo)
{
	nvram_clear();
	nvram_set("sfe", "1");
	stop_sfe();
	EXPECT_EQ(fast_path_commands(),
		  join({ unload_sfe, ecm_echo, { "echo 0 > /proc/sys/dev/nss/general/redirect" }, unload_ecm }));
	EXPECT_TRUE(fake::logged("sfe: shortcut forwarding engine successfully stopped"));
}

struct notrack_case {
	const char *mode;
	bool rule;
};

class NoTrack : public testing::TestWithParam<notrack_case> {};

TEST_P(NoTrack, ModesThatNeedConnectionTrackingKeepIt)
{
	nvram_clear();
	nvram_set("sfe", GetParam().mode);
	put_notrack_rule();
	lines want;
	if (GetParam().rule)
		want = { "iptables -t raw -D PREROUTING -j NOTRACK", "iptables -t raw -A PREROUTING -j NOTRACK" };
	EXPECT_EQ(fake::command_lines(), want);
}

INSTANTIATE_TEST_SUITE_P(Modes, NoTrack,
			 testing::Values(notrack_case{ "0", true }, notrack_case{ "2", true }, notrack_case{ "3", true },
					 notrack_case{ "1", false }, notrack_case{ "4", false }, notrack_case{ "5", false }));
