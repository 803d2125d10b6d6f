// Time-of-day restrictions: the clock tests, the schedule step of a build,
// the filter command and filtersync.
#include "fw_test.h"

#include "platform/files.h"

#include <ctime>

using namespace fwtest;

namespace {

using lines = std::vector<std::string>;

// Builds the text of /tmp/.rule: twenty numbers, each followed by a comma, where position n counts
// from 0 and stands for rule n + 1. Rules beyond the given list are 0, so states({ 1, 1 }) is
// "1,1," and eighteen times "0,".
std::string states(const std::vector<int> &first)
{
	std::string s;
	for (int n = 0; n < 20; n++)
		s += std::to_string(n < static_cast<int>(first.size()) ? first[n] : 0) + ",";
	return s;
}

struct tm now_local()
{
	time_t t = time(nullptr);
	struct tm l;
	localtime_r(&t, &l);
	return l;
}

// A schedule of all days whose window starts `from` hours from now and
// lasts one hour.
std::string window_from_now(int from, int *start_hour = nullptr)
{
	// Wraps past midnight: at 22 with from = 3 the sum is 49, and 49 % 24 gives hour 1. The 24
	// added keeps a small negative offset from giving a negative hour.
	int h = (now_local().tm_hour + from + 24) % 24;
	if (start_hour)
		*start_hour = h;
	return std::to_string(h) + ":0 " + std::to_string((h + 1) % 24) + ":0 0-6";
}

int run_filter(std::vector<std::string> words)
{
	// The pointers lead into words, which is this function's own copy, so they stay valid for the
	// whole call. The closing null is what a main function expects at argv[argc].
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);
	return filter_main(static_cast<int>(words.size()), argv.data());
}

} // namespace

// The time is hours times 100 plus minutes, so 2330 is 23:30, and wday counts from Sunday as 0.
struct clock_case {
	int tod, wday;
	const char *days;
	int sh, sm, eh, em;
	bool in_force;
};

class Clock : public testing::TestWithParam<clock_case> {};

// The day list is held against the current day, not the day the window opened: Monday at 5:00 is
// in force for "1-5" and 22:00 to 6:00, though that window began on a Sunday.
TEST_P(Clock, DayAndWindowDecideTogether)
{
	const clock_case &c = GetParam();
	set_time_of_day(c.tod, c.wday);
	EXPECT_EQ(day_matches(c.days) && time_in_window(c.sh, c.sm, c.eh, c.em), c.in_force);
}

INSTANTIATE_TEST_SUITE_P(
	Windows, Clock,
	testing::Values(clock_case{ 2330, 1, "1-5", 22, 0, 6, 0, true },	// Monday night
			clock_case{ 500, 1, "1-5", 22, 0, 6, 0, true },		// Monday early
			clock_case{ 2330, 0, "1-5", 22, 0, 6, 0, false },	// Sunday
			clock_case{ 1200, 1, "1-5", 22, 0, 6, 0, false },	// midday
			clock_case{ 1200, 3, "0-6", 8, 0, 8, 0, true },		// start = end: all day
			clock_case{ 759, 3, "0-6", 8, 0, 8, 0, true },
			clock_case{ 1200, 6, "0,6", 9, 0, 17, 0, true },
			clock_case{ 900, 6, "0,6", 9, 0, 17, 0, true },		// its first minute
			clock_case{ 859, 6, "0,6", 9, 0, 17, 0, false },
			clock_case{ 1700, 6, "0,6", 9, 0, 17, 0, true },	// its last minute
			clock_case{ 1701, 6, "0,6", 9, 0, 17, 0, false },
			clock_case{ 2200, 1, "1-5", 22, 0, 6, 0, true },	// across midnight: first minute
			clock_case{ 2159, 1, "1-5", 22, 0, 6, 0, false },
			clock_case{ 600, 1, "1-5", 22, 0, 6, 0, true },		// and last
			clock_case{ 601, 1, "1-5", 22, 0, 6, 0, false },
			clock_case{ 1200, 3, "0,6", 9, 0, 17, 0, false },
			clock_case{ 900, 2, "1,2-3", 9, 0, 17, 0, true }));

class Schedule : public testing::Test {
protected:
	// Both files outlive a test, and a leftover state file would change what filter and filtersync
	// do in the next one.
	void SetUp() override
	{
		gateway_router();
		unlink("/tmp/.rule");
		unlink("/tmp/crontab");
	}
};

TEST_F(Schedule, BuildPutsInForceWhatTheClockSaysAndWritesCronLines)
{
	int start;
	std::string later = window_from_now(3, &start);
	for (int n : { 1, 2, 3, 4 })
		set({ { "filter_rule" + std::to_string(n), "$STAT:1$NAME:r$DENY:1" }, { "filter_ip_grp" + std::to_string(n), "9" } });
	set({ { "filter_tod1", "" }, { "filter_tod2", "0:0 23:59 0-6" }, { "filter_tod3", later },
	      { "filter_tod4", window_from_now(0) } });
	std::string buf = build();
	// Rule 1 has no schedule, so it is in the chain but stays 0 in the state file, which marks
	// scheduled rules that are in force. Rule 3 starts in three hours and is in neither.
	EXPECT_EQ(rules(buf, "filter", "lan2wan"), (lines{ "-j grp_1", "-j grp_2", "-j grp_4" }));
	EXPECT_EQ(read_file("/tmp/.rule"), states({ 0, 1, 0, 1 }));
	char want[200];
	// %2d pads the hour with a blank, so hour 5 gives "00  5 * * 0-6". The end hour wraps as in
	// window_from_now().
	snprintf(want, sizeof(want), "00 %2d * * 0-6 root /sbin/filter add 3\n00 %2d * * 0-6 root /sbin/filter del 3\n", start,
		 (start + 1) % 24);
	std::string cron = read_file("/tmp/crontab");
	EXPECT_EQ(cron.substr(0, strlen(want)), want);
	// Rules 3 and 4 give an add and a del line each. Rule 2 covers the whole day and needs no
	// switching, so it writes none.
	EXPECT_EQ(std::count(cron.begin(), cron.end(), '\n'), 4) << cron;
}

// One schedule has text after its days, one has hours past 23 and one has no times at all. Each
// must leave its rule out of the chain, unlike an empty schedule, which leaves the rule on.
TEST_F(Schedule, MalformedScheduleIsNeverInForceAndWritesNoCronLine)
{
	set({ { "filter_rule1", "$STAT:1" }, { "filter_tod1", "0:0 23:59 1-5;reboot" }, { "filter_rule2", "$STAT:1" },
	      { "filter_tod2", "25:0 26:0 0-6" }, { "filter_rule3", "$STAT:1" }, { "filter_tod3", "every day" } });
	std::string buf = build();
	EXPECT_TRUE(rules(buf, "filter", "lan2wan").empty());
	EXPECT_EQ(read_file("/tmp/crontab"), "");
	EXPECT_EQ(read_file("/tmp/.rule"), states({}));
}

TEST_F(Schedule, AddInsertsAfterTheRulesInForceBelow)
{
	write_file("/tmp/.rule", states({ 1, 1, 0, 0, 1 }));
	EXPECT_EQ(run_filter({ "filter", "add", "3" }), 0);
	// The position is one more than the number of rules in force below: rules 1 and 2 are on, so
	// rule 3 goes in at 3, and rule 5 does not count. The delete comes first so that adding a rule
	// twice does not leave it in the chain twice.
	EXPECT_EQ(fake::command_lines(), (lines{ "iptables -D lan2wan -j grp_3", "iptables -I lan2wan 3 -j grp_3" }));
	EXPECT_EQ(read_file("/tmp/.rule"), states({ 1, 1, 1, 0, 1 }));
	EXPECT_FALSE(f_exists(FW_LOCK));

	// Forgets the commands of the add, so that the next list holds those of the del alone.
	fake::reset();
	EXPECT_EQ(run_filter({ "filter", "del", "1" }), 0);
	EXPECT_EQ(fake::command_lines(), (lines{ "iptables -D lan2wan -j grp_1" }));
	EXPECT_EQ(read_file("/tmp/.rule"), states({ 0, 1, 1, 0, 1 }));
}

TEST_F(Schedule, AddAppendsWhenThePositionIsPastTheChain)
{
	write_file("/tmp/.rule", states({ 1, 1, 0 }));
	// Makes iptables report failure, as it does for an insert past the end of the chain; the rule
	// must then be appended instead of lost.
	fake::script("iptables", 1);
	run_filter({ "filter", "add", "3" });
	EXPECT_EQ(fake::command_lines().back(), "iptables -A lan2wan -j grp_3");
}

TEST_F(Schedule, FilterCommandChecksItsWords)
{
	testing::internal::CaptureStderr();
	EXPECT_EQ(run_filter({ "filter" }), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: filter [add|del] number\n");
	write_file("/tmp/.rule", states({}));
	// A rule number of 0 and an unknown verb return 0 like a success, but run no command.
	EXPECT_EQ(run_filter({ "filter", "add", "0" }), 0);
	EXPECT_EQ(run_filter({ "filter", "toggle", "2" }), 0);
	EXPECT_TRUE(fake::commands().empty());
	unlink("/tmp/.rule");
	EXPECT_EQ(run_filter({ "filter", "add", "2" }), 0);
	EXPECT_TRUE(fake::commands().empty()) << "no state file: nothing to switch";
}

TEST_F(Schedule, SyncBringsTheRulesInLineWithTheClock)
{
	EXPECT_EQ(filtersync_main(1, nullptr), 0);
	EXPECT_TRUE(fake::commands().empty()) << "no firewall built yet";

	write_file("/tmp/.rule", states({ 1, 1, 0 }));
	set({ { "sfe", "1" }, { "filter_tod1", "0:0 23:59 0-6" }, { "tod1_enabled", "1" }, { "filter_tod2", window_from_now(5) },
	      { "tod2_enabled", "1" }, { "filter_tod3", window_from_now(0) } });
	EXPECT_EQ(filtersync_main(1, nullptr), 0);
	std::vector<std::string> ipt;
	// The fast path is stopped and started during the sync, so its commands are sifted out before
	// the comparison.
	for (const std::string &l : fake::command_lines())
		if (l.rfind("iptables ", 0) == 0)
			ipt.push_back(l);
	// Rule 2 is taken out before rule 3 is placed, which leaves rule 1 alone below it, hence
	// position 2 and not 3.
	EXPECT_EQ(ipt, (lines{ "iptables -D lan2wan -j grp_2", "iptables -D lan2wan -j grp_3", "iptables -I lan2wan 2 -j grp_3" }));
	EXPECT_EQ(read_file("/tmp/.rule"), states({ 1, 0, 1 }));
	EXPECT_FALSE(nvram_exists("tod2_enabled"));
	EXPECT_EQ(nvram_safe_get("tod3_enabled"), "1");
	EXPECT_EQ(nvram_safe_get("tod1_enabled"), "1") << "an always-on rule is left alone";
	EXPECT_TRUE(fake::logged("sfe: shortcut forwarding engine successfully stopped"));
	EXPECT_TRUE(fake::logged("sfe: shortcut (SFE) forwarding engine successfully started"));
}
