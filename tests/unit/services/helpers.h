// Small helpers of the services tests.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/util.h"
#include "platform/nvram.h"

using settings = std::vector<std::pair<std::string, std::string>>;

inline void set_all(settings s)
{
	for (const auto &[k, v] : s)
		nvram_set(k, v);
}

// The line of text that begins with prefix, "" when none.
inline std::string line_of(const std::string &text, const std::string &prefix)
{
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);) {
		if (l.rfind(prefix, 0) == 0)
			return l;
	}
	return "";
}
