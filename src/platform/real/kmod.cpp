/*
 * Loads and unloads kernel modules through raw system calls, which report failure as -errno, and
 * tells where the running kernel's modules lie.
 */
#include "platform/modules.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/fd.h"

int kernel_load_module(const char *path)
{
	unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (fd.fd < 0)
		return -errno;
	return syscall(SYS_finit_module, fd.fd, "", 0) == 0 ? 0 : -errno;
}

int kernel_unload_module(const char *name)
{
	// O_NONBLOCK makes the call fail at once for a module still in use.
	return syscall(SYS_delete_module, name, O_NONBLOCK) == 0 ? 0 : -errno;
}

bool kernel_has_modules()
{
	return access("/proc/modules", F_OK) == 0;
}

std::string kernel_module_dir()
{
	struct utsname u;
	return uname(&u) == 0 ? std::string("/lib/modules/") + u.release : "";
}
