// Small helpers of the services tests.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"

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

// Its standard output.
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
	return out;
}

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
