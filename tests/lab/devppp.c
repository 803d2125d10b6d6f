// LD_PRELOAD for checking pppd options without kernel PPP: opening
// /dev/ppp opens /dev/null instead, so that pppd parses every option and
// gets as far as its "dryrun" stop.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);

static const char *redirect(const char *path)
{
	return path && strcmp(path, "/dev/ppp") == 0 ? "/dev/null" : path;
}

// The mode argument is there only when the flags create a file.
#define MODE_ARG(flags, mode)                                  \
	do {                                                   \
		if ((flags) & (O_CREAT | O_TMPFILE)) {         \
			va_list ap;                            \
			va_start(ap, flags);                   \
			mode = va_arg(ap, mode_t);             \
			va_end(ap);                            \
		}                                              \
	} while (0)

int open(const char *path, int flags, ...)
{
	static open_fn real;
	mode_t mode = 0;
	MODE_ARG(flags, mode);
	if (!real)
		real = (open_fn)dlsym(RTLD_NEXT, "open");
	return real(redirect(path), flags, mode);
}

int open64(const char *path, int flags, ...)
{
	static open_fn real;
	mode_t mode = 0;
	MODE_ARG(flags, mode);
	if (!real)
		real = (open_fn)dlsym(RTLD_NEXT, "open64");
	return real(redirect(path), flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
	static openat_fn real;
	mode_t mode = 0;
	MODE_ARG(flags, mode);
	if (!real)
		real = (openat_fn)dlsym(RTLD_NEXT, "openat");
	return real(dirfd, redirect(path), flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
	static openat_fn real;
	mode_t mode = 0;
	MODE_ARG(flags, mode);
	if (!real)
		real = (openat_fn)dlsym(RTLD_NEXT, "openat64");
	return real(dirfd, redirect(path), flags, mode);
}
