// The system log (syslogd, in memory or on the flash partition, and to a
// remote host) and the kernel log (klogd).
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/config.h"
#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/valid.h"
#include "service/ops.h"

namespace {

// The remote log host as syslogd's -R takes it: an address or a name,
// with an optional ":port".
std::string remote_host()
{
	std::string v = nvram_safe_get("syslogd_rem_ip");
	if (v.empty())
		return v;
	size_t colon = v.rfind(':');
	std::string host = v.substr(0, colon);
	bool ok = (valid_ipv4(host) || valid_domain(host)) &&
		  (colon == std::string::npos || valid_port(v.substr(colon + 1)));
	if (!ok) {
		qv_loginfo("syslogd", "syslogd_rem_ip \"%s\" is no host[:port], the log stays local", log_safe(v).c_str());
		return "";
	}
	return v;
}

// The log on the flash partition, with two older generations kept.
bool flash_log()
{
	if (!nvram_matchi("syslogd_jffs2", 1) || nvram_matchi("flash_active", 1))
		return false;
	mkdir("/jffs/log", 0700);
	eval_va("cp", "-f", "/jffs/log/messages.old", "/jffs/log/messages.old.old");
	eval_va("cp", "-f", "/jffs/log/messages", "/jffs/log/messages.old");
	unique_file f(fopen("/jffs/log/messages", "wbe"));
	return f != nullptr;
}

}

int start_syslog()
{
	stop_syslog();
	if (nvram_matchi("syslogd_enable", 0))
		return 0;
	update_timezone();
	std::string remote = remote_host();
	std::vector<std::string> argv = { "syslogd", "-t", "-Z" };
	bool flash = flash_log();
	if (flash)
		argv.insert(argv.end(), { "-b", "5" });
	argv.push_back("-L");
	if (!remote.empty())
		argv.insert(argv.end(), { "-R", remote });
	if (flash)
		argv.insert(argv.end(), { "-O", "/jffs/log/messages" });
	int r = eval_argv(argv, true, false);
	if (nvram_matchi("klogd_enable", 0))
		return r;
	return log_eval_va("klogd");
}
