// The scheduler: one job file per feature in /tmp/cron.d, the user's own
// job files copied beside them, then cron.
//
// A time field from the settings is one field of a cron line: a value with
// a blank or a line break would shift the fields (and so choose the
// command), so it must hold only what a cron time field holds.  The user's
// own jobs ("cron_jobs") are checked line by line: cron ignores a whole
// file for one line it cannot read, so such a line is left out with a log
// line and the rest kept.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <glob.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/conffile.h"
#include "platform/config.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"

namespace {

const char tag[] = "cron";

bool only(std::string_view v, std::string_view allowed)
{
	return !v.empty() && v.find_first_not_of(allowed) == std::string_view::npos;
}

// Digits, '*', ',', '-' and '/': what a numeric cron time field holds.
bool time_field(std::string_view v)
{
	return only(v, "0123456789*,-/");
}

// A time field that may also name months or days ("mon-fri").
bool named_time_field(std::string_view v)
{
	return only(v, "0123456789*,-/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

bool user_name(std::string_view v)
{
	return !v.empty() && v.size() <= 32 && v.front() != '-' &&
	       only(v, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.");
}

bool printable(std::string_view v)
{
	for (unsigned char c : v)
		if ((c < ' ' && c != '\t') || c == 0x7f)
			return false;
	return true;
}

// A line of a system job file: blank, a comment, NAME=value, or a
// schedule (five time fields or an @-keyword), a user and a command.
bool job_line(std::string_view line)
{
	if (!printable(line))
		return false;
	size_t lead = line.find_first_not_of(" \t");
	if (lead == std::string_view::npos || line[lead] == '#')
		return true;
	std::vector<std::string> w = word_list(line, line.size() + 1, " \t");
	size_t eq = w[0].find('=');
	if (eq != std::string::npos || (w.size() > 1 && w[1].front() == '=')) {
		std::string name = w[0].substr(0, eq);
		return !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
		       only(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
	}
	size_t fields = 5;
	if (w[0].front() == '@') {
		static const char *const keywords[] = { "@reboot", "@yearly", "@annually", "@monthly",
							"@weekly", "@daily", "@midnight", "@hourly" };
		bool known = false;
		for (const char *k : keywords)
			known |= w[0] == k;
		if (!known)
			return false;
		fields = 1;
	} else {
		for (size_t i = 0; i < 5; i++)
			if (i >= w.size() || !named_time_field(w[i]))
				return false;
	}
	return w.size() > fields + 1 && user_name(w[fields]);
}

std::string job_path(const char *name)
{
	return std::string("/tmp/cron.d/") + name;
}

// A job file of one line.
void write_job(const char *name, const std::string &line)
{
	conf_file f(job_path(name).c_str());
	if (f)
		f.line("%s\n", line.c_str());
}

// The time fields of a job, or false with a log line for the job.
bool time_fields(const char *job, std::initializer_list<const char *> keys)
{
	for (const char *key : keys) {
		std::string v = nvram_safe_get(key);
		if (!time_field(v)) {
			qv_loginfo(tag, "%s \"%s\" is no cron time field, job %s left out", key, log_safe(v).c_str(), job);
			return false;
		}
	}
	return true;
}

void reconnect_job()
{
	unlink(job_path("pppoe_reconnect").c_str());
	if (!nvram_matchi("reconnect_enable", 1) || !time_fields("pppoe_reconnect", { "reconnect_minutes", "reconnect_hours" }))
		return;
	write_job("pppoe_reconnect", qv_sprintf("%s %s * * * root /sbin/service wan_redial start",
						nvram_safe_get("reconnect_minutes").c_str(),
						nvram_safe_get("reconnect_hours").c_str()));
}

void reboot_job()
{
	unlink(job_path("check_schedules").c_str());
	if (!nvram_matchi("schedule_enable", 1) || !nvram_matchi("schedule_hour_time", 2) ||
	    !time_fields("check_schedules", { "schedule_minutes", "schedule_hours", "schedule_weekdays" }))
		return;
	write_job("check_schedules", qv_sprintf("%s %s * * %s root /sbin/service run_rc_shutdown start; /sbin/reboot",
						nvram_safe_get("schedule_minutes").c_str(),
						nvram_safe_get("schedule_hours").c_str(),
						nvram_safe_get("schedule_weekdays").c_str()));
}

void peer_backup_job()
{
	unlink(job_path("ppp_peer_backup").c_str());
	if (!jffs_mounted())
		return;
	conf_file f(job_path("ppp_peer_backup").c_str());
	if (!f)
		return;
	if (nvram_matchi("pppoeserver_enabled", 1))
		f.line("1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n");
	if (nvram_matchi("pptpd_enable", 1))
		f.line("1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n");
}

void user_jobs()
{
	unlink(job_path("cron_jobs").c_str());
	std::string jobs = nvram_safe_get("cron_jobs");
	if (jobs.empty())
		return;
	std::string kept;
	std::string_view rest(jobs);
	for (int n = 1;; n++) {
		size_t end = rest.find('\n');
		std::string_view line = rest.substr(0, end);
		if (job_line(line))
			kept.append(line).append("\n");
		else
			qv_loginfo(tag, "line %d of cron_jobs is no cron job, left out", n);
		if (end == std::string_view::npos)
			break;
		rest.remove_prefix(end + 1);
	}
	conf_file f(job_path("cron_jobs").c_str());
	if (f)
		f.raw(kept);
}

// The hosted hotspot's hourly check-in with its operator.  The job reads
// the radio's MAC address and the uptime when it runs; '%' is escaped, as
// cron takes a bare one for a line break.
void hotspot_job()
{
	unlink(job_path("hotss_checkalive").c_str());
	if (!nvram_matchi("hotss_enable", 1))
		return;
	std::string host = nvram_safe_get("hotss_checkin_host");
	std::string nasid = nvram_safe_get("hotss_operatorid") + "_" + nvram_safe_get("hotss_locationid");
	std::string date = nvram_safe_get("os_date");
	for (char &c : date)
		if (c == ' ')
			c = '-';
	if (!valid_domain(host) || !valid_token(nasid) || (!date.empty() && !valid_token(date))) {
		qv_loginfo(tag, "hotss_checkin_host, hotss_operatorid, hotss_locationid or os_date cannot go into the "
				"check-in address, job hotss_checkalive left out");
		return;
	}
	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	conf_file f(job_path("hotss_checkalive").c_str());
	if (f)
		f.line("%d * * * * root /usr/bin/wget -q -O /tmp/lastup.html \"http://%s/up.php?mac=$(nvram get wl0_hwaddr | "
		       "tr : -)&nasid=%s&os_date=%s&install=2&uptime=$(uptime | sed 's/ /\\%%20/g;s/:/\\%%3A/g;s/,/\\%%2C/g')\"\n",
		       (local.tm_min + 3) % 60, host.c_str(), nasid.c_str(), date.c_str());
}

// The user's job files: the runner starts no shell, so the patterns are
// expanded here.
void copy_user_jobs()
{
	for (const char *pattern : { "/tmp/mycron.d/*", "/jffs/mycron.d/*", "/mmc/mycron.d/*" }) {
		glob_t g{};
		if (glob(pattern, 0, nullptr, &g) == 0) {
			std::vector<std::string> argv = { "cp", "-af" };
			for (size_t i = 0; i < g.gl_pathc; i++)
				argv.push_back(g.gl_pathv[i]);
			argv.push_back("/tmp/cron.d/");
			eval_argv(argv, false, false);
		}
		globfree(&g);
	}
}

}

int start_cron()
{
	if (nvram_matchi("cron_enable", 0))
		return 0;
	qv_system("grep -q crontabs /etc/passwd || echo \"crontabs:*:0:0:Contab User,,,:/var:/bin/false\" >> /etc/passwd");
	stop_cron();
	update_timezone();
	if (!f_exists("/var/spool")) {
		mkdir("/var/spool", 0700);
		mkdir("/var/spool/cron", 0700);
	}
	mkdir("/tmp/cron.d", 0700);
	write_job("check_ps", "*/2 * * * * root /sbin/check_ps");
	reconnect_job();
	reboot_job();
	peer_backup_job();
	user_jobs();
	hotspot_job();
	copy_user_jobs();
	log_eval_va("cron");
	return 0;
}
