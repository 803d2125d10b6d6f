// The firewall lock "/tmp/.fw_lock", shared by the firewall build, its
// stop and the time-of-day switches.
//
// The file is created exclusively, so that two runs can never both see it
// missing and both take it, and its holder keeps an flock on it for as
// long as it holds it.  A file that is still there after about ten
// seconds and whose flock nobody holds was left by a run that died: one
// waiter, the one that gets the flock, takes it over.
#include "firewall/firewall.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int lock_fd = -1;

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

bool take_stale()
{
	int fd = open(FW_LOCK, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !still_the_lock(fd)) {
		close(fd);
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
	for (int check = 1;; check++) {
		if (take_new())
			return;
		if (errno != EEXIST)
			return;	// no /tmp to lock in: run unlocked rather than never
		if (check >= 11 && take_stale())
			return;
		sleep(1);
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
