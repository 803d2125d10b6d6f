// The fast path: what each mode loads, unloads and says, and the
// no-tracking rule.
#include "fw_test.h"

using namespace fwtest;

namespace {

using lines = std::vector<std::string>;

// What the fast path did, in order: its commands, and its writes to the
// control files, which the sandbox does not have: each shows as the debug
// line of the missing file ("write TEXT to PATH").  Other log lines as
// "log: tag: text".
lines fast_path_steps()
{
	const std::string cannot = "log: debug: cannot ", missing = ": No such file or directory";
	lines out;
	for (const std::string &e : fake::events()) {
		if (e.starts_with(cannot + "write ") && e.ends_with(missing))
			out.push_back(e.substr(cannot.size(), e.size() - cannot.size() - missing.size()));
		else
			out.push_back(e);
	}
	return out;
}

const lines unload_sfe = { "rmmod fast-classifier", "rmmod shortcut-fe-ipv6", "rmmod shortcut-fe" };
const lines ecm_stop = { "write 1\\x0a to /sys/kernel/debug/ecm/front_end_ipv4_stop",
			 "write 1\\x0a to /sys/kernel/debug/ecm/front_end_ipv6_stop",
			 "write 1\\x0a to /sys/kernel/debug/ecm/ecm_db/defunct_all" };
const lines unload_ecm = { "rmmod ecm", "rmmod hyfi-bridging", "rmmod qca-nss-sfe" };
const std::string redirect_on = "write 1\\x0a to /proc/sys/dev/nss/general/redirect";
const std::string redirect_off = "write 0\\x0a to /proc/sys/dev/nss/general/redirect";

lines join(std::initializer_list<lines> parts)
{
	lines out;
	for (const lines &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

void fast_path_settings(const char *mode)
{
	nvram_clear();
	nvram_set("sfe", mode);
	nvram_set("console_debug", "1");
}

} // namespace

struct sfe_case {
	const char *mode;
	lines steps;
};

class FastPath : public testing::TestWithParam<sfe_case> {};

// The control files are written by the program itself, with what "echo"
// wrote: no shell, no other process.
TEST_P(FastPath, ModeLoadsItsAcceleratorAndUnloadsTheOthers)
{
	fast_path_settings(GetParam().mode);
	start_sfe();
	EXPECT_EQ(fast_path_steps(), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
	Modes, FastPath,
	testing::Values(
		sfe_case{ "1", join({ { "modprobe ipv6", "insmod shortcut-fe", "insmod shortcut-fe-ipv6", "insmod fast-classifier",
					"write 0 to /proc/ctf" },
				      ecm_stop, unload_ecm,
				      { "write 1\\x0a to /sys/fast_classifier/skip_to_bridge_ingress", redirect_off,
					"log: sfe: shortcut (SFE) forwarding engine successfully started" } }) },
		sfe_case{ "2", join({ unload_sfe, ecm_stop, unload_ecm,
				      { "write 1 to /proc/ctf", redirect_off,
					"log: ctf: fast path (CTF) forwarding successfully started" } }) },
		sfe_case{ "3", join({ unload_sfe,
				      { "write 0 to /proc/ctf", "insmod qca-nss-sfe", "insmod hyfi-bridging",
					"insmod ecm front_end_selection=1", redirect_on,
					"log: ecm-nss: Enhanced Connection Manager (ECM) forwarding engine successfully started" } }) },
		sfe_case{ "4", join({ unload_sfe,
				      { "write 0 to /proc/ctf", "insmod qca-nss-sfe", "insmod hyfi-bridging",
					"insmod ecm front_end_selection=2", redirect_off,
					"log: ecm-nss: shortcut (NSS-SFE) forwarding engine successfully started" } }) },
		sfe_case{ "5", join({ unload_sfe,
				      { "write 0 to /proc/ctf", "insmod qca-nss-sfe", "insmod hyfi-bridging",
					"insmod ecm front_end_selection=4", redirect_on,
					"log: ecm-nss: Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started" } }) },
		sfe_case{ "0", join({ unload_sfe, ecm_stop, { redirect_off }, unload_ecm, { "write 0 to /proc/ctf" } }) }));

TEST(FastPath, StopUnloadsEverythingAndSaysSo)
{
	fast_path_settings("1");
	stop_sfe();
	EXPECT_EQ(fast_path_steps(), join({ unload_sfe, ecm_stop, { redirect_off }, unload_ecm,
					    { "write 0 to /proc/ctf", "log: sfe: shortcut forwarding engine successfully stopped" } }));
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
	ASSERT_EQ(fake::command_lines(), want);
	// The rule is often not there to delete: that says nothing.
	if (GetParam().rule) {
		EXPECT_EQ(fake::commands()[0].output + "|" + fake::commands()[1].output, "/dev/null|");
	}
}

INSTANTIATE_TEST_SUITE_P(Modes, NoTrack,
			 testing::Values(notrack_case{ "0", true }, notrack_case{ "2", true }, notrack_case{ "3", true },
					 notrack_case{ "1", false }, notrack_case{ "4", false }, notrack_case{ "5", false }));
