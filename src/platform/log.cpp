#include "platform/log.h"

#include <cstdarg>
#include <string>
#include <syslog.h>

#include "platform/nvram.h"
#include "platform/text.h"

void qv_loginfo(const char *tag, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string line = qv_vsprintf(fmt, ap);
	va_end(ap);
	log_sink(LOG_INFO, tag, line.c_str());
}

void qv_logerr(const char *tag, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string line = qv_vsprintf(fmt, ap);
	va_end(ap);
	log_sink(LOG_ERR, tag, line.c_str());
}

// -1 until the first qv_debug of the process has read "console_debug".
static int debug_enabled = -1;

void qv_debug_forget()
{
	debug_enabled = -1;
}

// Every category follows the one switch; the category only tells the
// caller's reader where a line comes from.
void qv_debug(int category, const char *fmt, ...)
{
	if (debug_enabled < 0) {
		debug_enabled = 0;	// a log line from the settings store must not recurse here
		debug_enabled = nvram_safe_get("console_debug") == "1";
	}
	if (!debug_enabled)
		return;
	va_list ap;
	va_start(ap, fmt);
	std::string line = qv_vsprintf(fmt, ap);
	va_end(ap);
	log_sink(LOG_DEBUG, "debug", line.c_str());
}

void qv_logstart(const char *name, int status)
{
	if (status == 0)
		qv_loginfo(name, "daemon successfully started");
	else
		qv_loginfo(name, "daemon failed to start (status %d)", status);
}
