// Helpers shared by the settings store's tests.
#pragma once
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/nvram.h"

// A boot: the live store (tmpfs) is gone, the image on flash remains.
inline void boot()
{
	nvram_close();
	std::system("rm -rf " NVRAM_LIVE_DIR);
}

// A factory-new router: no live store and no image.
inline void factory_boot()
{
	boot();
	unlink(NVRAM_IMAGE);
}

// Runs fn in n forked processes that start together; the exit status of
// each (0 when fn returned true).
template <class F> std::vector<int> in_processes(int n, F fn)
{
	int gate[2];
	if (pipe(gate) < 0)
		return {};
	std::vector<pid_t> pids;
	for (int i = 0; i < n; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			close(gate[1]);
			char c;
			while (read(gate[0], &c, 1) < 0)
				;
			_exit(fn(i) ? 0 : 1);
		}
		pids.push_back(pid);
	}
	close(gate[0]);
	close(gate[1]);	// all of them go at once
	std::vector<int> status;
	for (pid_t pid : pids) {
		int s = -1;
		waitpid(pid, &s, 0);
		status.push_back(WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s));
	}
	return status;
}
