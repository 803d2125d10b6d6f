// Small helpers of the hotspot and portal tests.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "support/daemon.h"
#include "support/util.h"

// The lines of text that begin with prefix, each with its line break.
inline std::string lines_of(const std::string &text, const std::string &prefix)
{
	std::string out;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
		if (line.rfind(prefix, 0) == 0)
			out += line;
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return out;
}

// A process called `name` that ignores SIGHUP, as a daemon that rereads
// its file; stopped by SIGTERM.
inline void run_daemon(const std::string &name)
{
	sh("mkdir -p /tmp/bin && cp /bin/sleep /tmp/bin/" + name + " && (trap '' HUP; exec /tmp/bin/" + name +
	   " 60) >/dev/null 2>&1 &");
	sh("for i in $(seq 50); do pidof " + name + " >/dev/null && break; sleep 0.05; done");
}
