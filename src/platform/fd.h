// Descriptors, streams and directories closed with their scope.
#pragma once
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <unistd.h>

// Owners that release a descriptor, stream or directory when they go out of scope. A negative
// descriptor means none is held, and the unique_ptr deleters below are not called for null.
struct unique_fd {
	int fd = -1;
	unique_fd() = default;
	explicit unique_fd(int f) : fd(f) {}
	unique_fd(const unique_fd &) = delete;
	unique_fd &operator=(const unique_fd &) = delete;
	~unique_fd() { reset(); }
	void reset(int f = -1)
	{
		if (fd >= 0)
			close(fd);
		fd = f;
	}
};

struct file_closer {
	void operator()(FILE *f) const { fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

struct dir_closer {
	void operator()(DIR *d) const { closedir(d); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;
