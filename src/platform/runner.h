// The command runner: the one place where the program starts another.
// The product spawns; the unit tests' backend records and scripts.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct run_request {
	std::vector<std::string> argv;	// argv[0] is the program, looked up in PATH
	const char *output = nullptr;	// stdout and stderr to this file; nullptr keeps them
	int timeout = 0;		// seconds until the command is killed; 0 = none
	pid_t *pid = nullptr;		// set: return once started, pid stored here
	std::string *capture = nullptr;	// set: stdout is read into it (not with pid)
};

// Exit status when waited for (128 + signal when killed), 0 once started
// when req.pid is set, -1 when the program cannot be run (logged by name).
int run_command(const run_request &req);

// The real thing: posix_spawn, wait, timeout.  run_command() of the product
// is this; the unit tests' runner calls it when told to pass commands on.
int spawn_command(const run_request &req);
