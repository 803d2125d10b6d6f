// The firewall lock "/tmp/.fw_lock", shared by the firewall build, its
// stop and the time-of-day switches.
//
// The file is created exclusively, so that two runs can never both see it
// missing and both take it, and its holder keeps an flock on it for as
// long as it holds it.  A waiter sleeps in flock() on the file until the
// holder lets go, so the next run starts the moment the last one ends.  A
// file that is still there when the waiter gets its flock was left by a
// run that died (or made by something that does not flock it): after
// about ten seconds of that, the waiter takes it over.
#include "firewall/firewall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/log.h"

namespace {

constexpr long stale_after_ms = 10 * 1000;

int lock_fd = -1;

long now_ms()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

bool still_the_lock(int fd)
{
	struct stat held, named;
	return fstat(fd, &held) == 0 && stat(FW_LOCK, &named) == 0 && held.st_ino == named.st_ino &&
	       held.st_dev == named.st_dev;
}

// The file's content is only for people: holding it is what counts.
void mark(int fd)
{
	ssize_t n = write(fd, "L", 1);
	(void)n;
}

bool take_new()
{
	int fd = open(FW_LOCK, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	// A waiter that took our fresh file for a stale one has the flock
	// first; by the time we get it, that file may be gone.
	flock(fd, LOCK_EX);
	if (!still_the_lock(fd)) {
		close(fd);
		errno = EEXIST;
		return false;
	}
	mark(fd);
	lock_fd = fd;
	return true;
}

// Waits for the holder of the lock file that is there.  True when this
// run now holds that file as a stale lock; false when the file went away
// (or is not stale yet) and creating it anew is the next try.
bool wait_holder(long since_ms)
{
	int fd = open(FW_LOCK, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
	}
	if (!still_the_lock(fd) || now_ms() - since_ms < stale_after_ms) {
		bool gone = !still_the_lock(fd);
		close(fd);
		if (!gone)
			usleep(100 * 1000);	// a file nobody holds: look again shortly
		return false;
	}
	if (ftruncate(fd, 0) == 0)
		mark(fd);
	lock_fd = fd;
	return true;
}

} // namespace

void firewall_lock()
{
	if (lock_fd >= 0)
		return;
	long start = now_ms();
	for (;;) {
		if (take_new())
			return;
		if (errno != EEXIST) {
			// Never building the firewall would leave the router open or
			// cut off; two builds at once only cost a rebuild.
			qv_logerr("firewall", "cannot create %s: %s; building without the lock", FW_LOCK,
				  strerror(errno));
			return;
		}
		if (wait_holder(start))
			return;
	}
}

void firewall_unlock()
{
	if (lock_fd < 0) {
		unlink(FW_LOCK);
		return;
	}
	unlink(FW_LOCK);
	close(lock_fd);
	lock_fd = -1;
}
