// Helpers every test directory uses: files, and shell lines of the test
// itself (never of the product).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

inline std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
	chmod(path.c_str(), mode);
}

inline mode_t file_mode(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A shell line's exit status.
inline int sh(const std::string &line)
{
	int rc = std::system(line.c_str());
	return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A shell line's standard output; its exit status in *status.
inline std::string sh_out(const std::string &line, int *status = nullptr)
{
	std::string out;
	FILE *p = popen(line.c_str(), "r");
	if (!p)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	int rc = pclose(p);
	if (status)
		*status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
	return out;
}

// The same without its last line break, as $(...) gives it.
inline std::string sh_line(const std::string &line)
{
	std::string out = sh_out(line);
	if (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

// The text has the line, whole.
inline bool has_line(const std::string &text, const std::string &line)
{
	return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}
