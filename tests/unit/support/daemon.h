// Helpers of the tests of daemons' starts: settings, the commands a start
// ran, the lines of the files it wrote.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "support/fakes.h"
#include "support/util.h"

using settings = std::vector<std::pair<std::string, std::string>>;

inline void set_all(const settings &s)
{
	for (const auto &[k, v] : s)
		nvram_set(k, v);
}

// A fresh store with the built-in defaults, as a router starts.
inline void defaults_store()
{
	nvram_clear();
	const nvram_tuple *d = load_defaults();
	for (const nvram_tuple *t = d; t->name; t++)
		nvram_set(t->name, t->value);
	free_defaults(d);
}

// The recorded command lines that begin with prefix.
inline std::vector<std::string> commands_of(const std::string &prefix)
{
	std::vector<std::string> out;
	for (const std::string &l : fake::command_lines())
		if (l.rfind(prefix, 0) == 0)
			out.push_back(l);
	return out;
}
