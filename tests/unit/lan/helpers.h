// Small helpers of the LAN tests.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/util.h"
#include "platform/nvram.h"
#include "support/fakes.h"

using settings = std::vector<std::pair<std::string, std::string>>;

inline void set_all(const settings &s)
{
	for (const auto &[k, v] : s)
		nvram_set(k, v);
}

using lines = std::vector<std::string>;

// The recorded command lines that begin with one of the programs.
inline lines commands_of(const lines &programs)
{
	lines out;
	for (const std::string &l : fake::command_lines())
		for (const std::string &p : programs)
			if (l == p || l.rfind(p + " ", 0) == 0)
				out.push_back(l);
	return out;
}

inline bool ran(const std::string &line)
{
	lines all = fake::command_lines();
	return std::find(all.begin(), all.end(), line) != all.end();
}
