// Logging: the system log under a tag, and diagnostics by category.
#pragma once

#define QV_PRINTF(f, a) __attribute__((format(printf, f, a)))

void qv_loginfo(const char *tag, const char *fmt, ...) QV_PRINTF(2, 3);
// A fault the run works around but an operator must see.
void qv_logerr(const char *tag, const char *fmt, ...) QV_PRINTF(2, 3);
// Shown only when the category is enabled (see log.cpp).
void qv_debug(int category, const char *fmt, ...) QV_PRINTF(2, 3);
// Makes the next qv_debug read its switch again (the unit tests' reset).
void qv_debug_forget();
// The outcome of starting a daemon, from the launcher's status.
void qv_logstart(const char *name, int status);

// The log sink seam: syslog(3) in the product, captured in unit tests.
void log_sink(int priority, const char *tag, const char *line);
