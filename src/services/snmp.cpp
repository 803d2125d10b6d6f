// The SNMP agent (snmpd) with the system texts and communities of the
// settings.  A community is one word of the agent's line: a value with a
// blank, a quote or a leading '-' would give the agent another option, a
// source or a view, so it is left out (and never logged: it is a password).
#include <string>

#include "platform/conffile.h"
#include "platform/config.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

bool text_value(const std::string &v)
{
	for (unsigned char c : v)
		if (c < ' ' || c == 0x7f)
			return false;
	return true;
}

bool community(const std::string &v)
{
	if (v.empty() || v.size() > 64 || v.front() == '-' || v.front() == '#')
		return false;
	for (unsigned char c : v)
		if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\')
			return false;
	return true;
}

void line_if_set(conf_file &f, const char *fmt, const char *key, bool secret)
{
	std::string v = nvram_safe_get(key);
	if (v.empty())
		return;
	if (secret ? community(v) : text_value(v))
		f.line(fmt, v.c_str());
	else
		qv_loginfo("snmpd", "%s is not %s, left out", key, secret ? "one word of printable characters" : "one line of text");
}

}

int start_snmp()
{
	if (nvram_matchi("snmpd_enable", 0)) {
		stop_snmp();
		return 0;
	}
	std::string path = getdefaultconfig("snmp", "snmpd.conf");
	// The user's own file on the flash partition is used as it is.
	if (path == "/tmp/snmpd.conf") {
		conf_file f(path.c_str(), 0600);
		if (!f)
			return 0;
		line_if_set(f, "syslocation %s\n", "snmpd_syslocation", false);
		line_if_set(f, "syscontact %s\n", "snmpd_syscontact", false);
		line_if_set(f, "sysname %s\n", "snmpd_sysname", false);
		line_if_set(f, "rocommunity %s\n", "snmpd_rocommunity", true);
		line_if_set(f, "rwcommunity %s\n", "snmpd_rwcommunity", true);
		f.line("sysservices 9\n");
		f.line("pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n");
	}
	if (reload_process("snmpd") != 0) {
		const char *argv[] = { "snmpd", "-c", path.c_str(), nullptr };
		_log_evalpid(argv, nullptr, 0, nullptr);
	}
	return 0;
}
