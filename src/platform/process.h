// Processes by name, from /proc.
#pragma once
#include <sys/types.h>

pid_t pidof(const char *name);		// a running process of that name, -1 when none
// pidof, asking the daemon's pid file (/var/run/NAME.pid) first: when it
// names a running process of that name, no other process is read.
pid_t pidof_daemon(const char *name);
int killall(const char *name, int sig);	// 0 when one received the signal, else -1
