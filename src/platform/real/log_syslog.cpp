#include <cstring>
#include <syslog.h>

#include "platform/log.h"

void log_sink(int priority, const char *tag, const char *line)
{
	// openlog keeps the pointer it is given, and code that calls syslog()
	// itself later would use it: keep the tag in a buffer of our own.
	static char ident[64];
	if (strncmp(ident, tag, sizeof ident - 1) != 0) {
		strncpy(ident, tag, sizeof ident - 1);
		openlog(ident, LOG_PID, LOG_USER);
	}
	syslog(priority, "%s", line);
}
