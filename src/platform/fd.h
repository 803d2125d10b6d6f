// A file descriptor closed with its scope.
#pragma once
#include <unistd.h>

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
