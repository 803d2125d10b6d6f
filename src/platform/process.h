// Processes by name, from /proc.
#pragma once
#include <sys/types.h>

pid_t pidof(const char *name);		// a running process of that name, -1 when none
int killall(const char *name, int sig);	// 0 when one received the signal, else -1
