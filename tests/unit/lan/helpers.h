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

#include "platform/nvram.h"
#include "support/fakes.h"

inline std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
	std::ofstream(path, std::ios::binary) << text;
}

// A shell line of the test itself (not of the product); its exit status.
inline int sh(const std::string &line)
{
	int rc = std::system(line.c_str());
	return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Its standard output, without the last line break.
inline std::string sh_out(const std::string &line)
{
	std::string out;
	FILE *p = popen(line.c_str(), "r");
	if (!p)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	pclose(p);
	if (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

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
