// Time-of-day access restrictions: which group jumps lan2wan holds at
// build time, the cron lines that switch them, "/tmp/.rule", and the
// filter and filtersync commands.
#include "firewall/firewall.h"
#include "platform/fd.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

constexpr const char *RULE_STATES = "/tmp/.rule";
constexpr const char *CRONTAB = "/tmp/crontab";

// Both values stay zero until set_time_of_day() runs, so call it before day_matches(),
// time_in_window() or schedule_state(). 14:05 is held as 1405.
int now_tod;	// hour * 100 + minute
int now_wday;	// 0 is Sunday


struct schedule {
	int start_hour, start_min, end_hour, end_min;
	char days[64];
};

// Only these two exact spellings count; a day list such as "1-5" goes through read_schedule() even
// with the same hours.
bool always(const std::string &tod)
{
	return tod == "0:0 23:59 0-0" || tod == "0:0 23:59 0-6";
}

// All five fields must be read: "8:30 17:0 1-5" gives 8, 30, 17, 0 and "1-5". The width 63 leaves
// room for the terminating null in days[64]. Ranges are left to valid_schedule().
bool read_schedule(const std::string &tod, schedule &s)
{
	return sscanf(tod.c_str(), "%d:%d %d:%d %63s", &s.start_hour, &s.start_min, &s.end_hour, &s.end_min, s.days) == 5;
}

// A day list goes into the cron table as it is written: only day numbers
// 0 to 6, single or as rising ranges, separated by commas.
bool valid_days(std::string_view days)
{
	if (days.empty())
		return false;
	while (!days.empty()) {
		std::string_view item = days.substr(0, days.find(','));
		days = item.size() < days.size() ? days.substr(item.size() + 1) : std::string_view();
		if (item.size() == 1 && item[0] >= '0' && item[0] <= '6')
			continue;
		// The range must not fall: "1-5" and "3-3" pass, "5-1" is refused.
		if (item.size() == 3 && item[0] >= '0' && item[0] <= '6' && item[1] == '-' && item[2] >= item[0] &&
		    item[2] <= '6')
			continue;
		return false;
	}
	return true;
}

bool valid_schedule(const schedule &s)
{
	return s.start_hour >= 0 && s.start_hour <= 23 && s.end_hour >= 0 && s.end_hour <= 23 && s.start_min >= 0 &&
	       s.start_min <= 59 && s.end_min >= 0 && s.end_min <= 59 && valid_days(s.days);
}

bool in_force_now(const schedule &s)
{
	return day_matches(s.days) && time_in_window(s.start_hour, s.start_min, s.end_hour, s.end_min);
}

} // namespace

void set_time_of_day()
{
	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	now_tod = local.tm_hour * 100 + local.tm_min;
	now_wday = local.tm_wday;
}

void set_time_of_day(int tod, int wday)
{
	now_tod = tod;
	now_wday = wday;
}

// Marks each listed day, then looks up today: "1-3,5" marks 1, 2, 3 and 5. Unreadable items are
// skipped, and an empty list matches no day.
bool day_matches(std::string_view days)
{
	bool week[7] = {};
	while (!days.empty()) {
		std::string item(days.substr(0, days.find(',')));
		days = item.size() < days.size() ? days.substr(item.size() + 1) : std::string_view();
		int a, b;
		int got = sscanf(item.c_str(), "%d-%d", &a, &b);
		if (got == 1)
			b = a;
		if (got < 1)
			continue;
		// The clamp to 0 to 6 keeps the index inside week[] for lists that valid_days() has not
		// seen.
		for (int d = std::max(a, 0); d <= std::min(b, 6); d++)
			week[d] = true;
	}
	return week[now_wday];
}

// Both end minutes count as inside. A start later than the end runs over midnight: with 22:00 to
// 6:00, 2330 passes the first test and 500 the second. Equal times match at any hour.
bool time_in_window(int start_hour, int start_min, int end_hour, int end_min)
{
	int start = start_hour * 100 + start_min, end = end_hour * 100 + end_min;
	if (start < end)
		return start <= now_tod && now_tod <= end;
	return now_tod >= start || now_tod <= end;
}

// Returns 0 for not in force or unusable, 1 for around the clock, 2 for inside a timed window.
// filtersync_main() switches on 0 and 2 and leaves 1 alone.
int schedule_state(int n)
{
	std::string tod = nvram_nget("filter_tod%d", n);
	if (tod.empty())
		return 0;
	if (always(tod))
		return 1;
	schedule s;
	if (!read_schedule(tod, s) || !valid_schedule(s))
		return 0;
	return in_force_now(s) ? 2 : 0;
}

bool write_schedules()
{
	set_time_of_day();
	unique_file states(fopen(RULE_STATES, "we"));
	unique_file cron(fopen(CRONTAB, "we"));
	if (!states || !cron)
		return false;
	for (int n = 1; n <= 20; n++) {
		int state = 0;
		std::string tod = nvram_nget("filter_tod%d", n);
		schedule s;
		if (nvram_nget("filter_rule%d", n).empty()) {
			// no rule
		} else if (tod.empty()) {
			fw_append("lan2wan -j grp_%d", n);
		} else if (always(tod)) {
			fw_append("lan2wan -j grp_%d", n);
			state = 1;
		} else if (!read_schedule(tod, s)) {
			// not a schedule: never in force
		} else if (!valid_schedule(s)) {
			qv_loginfo("firewall", "schedule \"%s\" of rule %d is malformed, skipped", tod.c_str(), n);
		} else {
			// For "8:30 17:0 1-5" and rule 3 this pair adds the jump at 8:30 and deletes it at
			// 17:00, on days 1-5.
			fprintf(cron.get(), "%02d %2d * * %s root /sbin/filter add %d\n", s.start_min, s.start_hour, s.days, n);
			fprintf(cron.get(), "%02d %2d * * %s root /sbin/filter del %d\n", s.end_min, s.end_hour, s.days, n);
			if (in_force_now(s)) {
				fw_append("lan2wan -j grp_%d", n);
				state = 1;
			}
		}
		// Written for unused numbers too, because update_rule_state() finds rule n by its place in
		// the list.
		fprintf(states.get(), "%d,", state);
	}
	return true;
}

// Stores the new state and returns how many lower-numbered rules are in force, or -1 if the file
// can't be opened. With "1,0,1,0," and rule 4 switched on, the file becomes "1,0,1,1," and the
// result is 2.
int update_rule_state(int state, int n)
{
	char line[100] = "";
	{
		unique_file f(fopen(RULE_STATES, "re"));
		if (!f)
			return -1;
		if (!fgets(line, sizeof(line), f.get()))
			line[0] = 0;
	}
	std::vector<int> states;
	for (char *save = nullptr, *item = strtok_r(line, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
		if (item[0] != '0' && item[0] != '1')
			break;
		states.push_back(item[0] - '0');
	}
	if (n >= 1 && static_cast<size_t>(n) <= states.size())
		states[n - 1] = state;
	unique_file f(fopen(RULE_STATES, "we"));
	if (!f)
		return -1;
	int below = 0;
	for (size_t i = 0; i < states.size(); i++) {
		fprintf(f.get(), "%d,", states[i]);
		if (static_cast<int>(i) + 1 < n && states[i] == 1)
			below++;
	}
	return below;
}

void switch_restriction(int state, int n)
{
	firewall_lock();
	int below = update_rule_state(state, n);
	if (below >= 0) {
		// Deleting first keeps a repeated add from leaving two jumps. The insert position is one
		// past the lower rules in force, which keeps the jumps in number order: below 2 gives
		// position 3.
		std::string chain = qv_sprintf("grp_%d", n);
		eval_va_silence("iptables", "-D", "lan2wan", "-j", chain);
		// A position past the end (jumps removed by hand) still puts
		// the rule in force.
		if (state == 1 && eval_va("iptables", "-I", "lan2wan", qv_sprintf("%d", below + 1), "-j", chain) != 0)
			eval_va("iptables", "-A", "lan2wan", "-j", chain);
	}
	firewall_unlock();
}

int filter_main(int argc, char **argv)
{
	if (argc < 3) {
		fputs("usage: filter [add|del] number\n", stderr);
		return -1;
	}
	int n = atoi(argv[2]);
	if (n <= 0)
		return 0;
	std::string_view op = argv[1];
	if (op == "add")
		switch_restriction(1, n);
	else if (op == "del")
		switch_restriction(0, n);
	return 0;
}

int filtersync_main(int argc, char **argv)
{
	if (!f_exists(RULE_STATES))
		return 0;
	set_time_of_day();
	int state[21];
	bool change = false;
	// This pass only gathers states, so that sfe is stopped once, before the first switch, and not
	// at all when nothing changes.
	for (int n = 1; n <= 20; n++) {
		state[n] = schedule_state(n);
		bool enabled = nvram_nmatch("1", "tod%d_enabled", n);
		change |= (state[n] == 0 && enabled) || (state[n] == 2 && !enabled);
	}
	bool sfe = change && !nvram_match("sfe", "0");
	if (sfe)
		stop_sfe();
	for (int n = 1; n <= 20; n++) {
		bool enabled = nvram_nmatch("1", "tod%d_enabled", n);
		if (state[n] == 0 && enabled) {
			nvram_unset(qv_sprintf("tod%d_enabled", n));
			switch_restriction(0, n);
		} else if (state[n] == 2 && !enabled) {
			nvram_nset("1", "tod%d_enabled", n);
			switch_restriction(1, n);
		}
	}
	if (sfe)
		start_sfe();
	return 0;
}
