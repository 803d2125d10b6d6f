// Helpers shared by the platform tests.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

// Reads whole files as raw bytes and gives permission bits; an unopenable file reads empty, a
// failed stat gives 0.
inline std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

inline mode_t file_mode(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
