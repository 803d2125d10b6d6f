// The account files and runtime directories in RAM, the administrator's
// password and the host name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/credentials.h"
#include "platform/dns.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/valid.h"
#include "service/ops.h"

namespace {

// An existing path, whatever its kind, is left alone with the mode it has; mode applies to a new
// directory only.
void mkdir_new(const char *path, mode_t mode)
{
	struct stat st;
	if (stat(path, &st) != 0)
		mkdir(path, mode);
}

// touch: created when missing, never truncated; a crontab must be 0600
// and the system's own, or cron ignores it.
void touch(const char *path, mode_t mode)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, mode);
	if (fd < 0) {
		perror(path);
		return;
	}
	// The mode given to open counts only for a new file and is cut by the umask, so fchmod sets it
	// exactly, on a file that was already there too.
	fchmod(fd, mode);
	close(fd);
}

// Replaces the whole file, since "w" truncates it; false means it could not be opened.
bool write_account_file(const char *path, const std::string &text)
{
	FILE *f = fopen(path, "we");
	if (!f) {
		perror(path);
		return false;
	}
	fputs(text.c_str(), f);
	fclose(f);
	return true;
}

}

// Called at boot and again by setuserpasswd_main, so the steps must bear repeating: directories
// that exist stay, while passwd and group are written anew from the settings.
int start_mkfiles()
{
	mkdir_new("/tmp/root", 0700);
	mkdir_new("/tmp/root/.ssh", 0700);
	mkdir_new("/tmp/etc", 0700);

	// The hash is the shells' password field: a value that could add a
	// field or a line locks the accounts instead.
	std::string hash = nvram_safe_get("http_passwd");
	if (hash.find_first_of(":\n\r") != std::string::npos) {
		qv_loginfo("init", "http_passwd \"%s\" is not a password hash, accounts locked", log_safe(hash).c_str());
		// No password hashes to "!", so neither root nor reboot can log in with one.
		hash = "!";
	}
	// Both accounts have uid 0 and the same hash; they differ in the shell, so logging in as
	// reboot runs /sbin/reboot.
	std::string passwd = "root:" + hash + ":0:0:Root User,,,:/tmp/root:/bin/sh\n" + "reboot:" + hash +
			     ":0:0:Root User,,,:/tmp/root:/sbin/reboot\n" + "nobody:x:99:99:Nobody:/:/bin/false\n";
	// A failure here ends the call before "unblock" is looked at, so that key stays set for the
	// next call.
	if (!write_account_file("/tmp/etc/passwd", passwd) ||
	    !write_account_file("/tmp/etc/group", "root:x:0:\nnobody:x:99:\n"))
		return 0;

	// mkdir makes one level at a time, so a parent must stand before its children in the list.
	for (const char *d : { "/var/spool", "/var/spool/cron", "/var/lock", "/var/lock/subsys", "/var/spool/cron/crontabs" })
		mkdir(d, 0700);
	touch("/var/spool/cron/crontabs/root", 0600);
	for (const char *d : { "/var/lib", "/var/lib/misc", "/var/tmp", "/var/log" })
		mkdir(d, 0700);
	touch("/var/log/messages", 0644);

	chmod("/tmp", 0777);
	dns_to_resolv();

	// Set by setuserpasswd_main when the factory password is replaced. It is removed before the
	// two services start, so later calls do not start them again.
	if (nvram_matchi("unblock", 1)) {
		nvram_unset("unblock");
		start_telnetd();
		start_sshd();
	}
	return 0;
}

int setuserpasswd_main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: setuserpasswd [username] [password]\n");
		return 22;
	}
	// This has to be tested before http_passwd is overwritten below; start_mkfiles then acts on
	// "unblock" in the same run.
	if (nvram_match("http_passwd", factory_passwd_hash))
		nvram_set("unblock", "1");
	nvram_set("http_username", zencrypt(argv[1]));
	nvram_set("http_passwd", zencrypt(argv[2]));
	nvram_async_commit();
	start_mkfiles();
	return 0;
}

int start_hostname()
{
	std::string name = nvram_safe_get("router_name");
	if (!name.empty() && !valid_hostname(name)) {
		qv_loginfo("init", "router_name \"%s\" is not a host name, left out", log_safe(name).c_str());
		name.clear();
	}
	// Catches both an unset name and one rejected above, so the host always gets a name to set.
	if (name.empty())
		name = "qorvane";
	if (sethostname(name.data(), name.size()) < 0)
		qv_loginfo("init", "sethostname %s: %s", name.c_str(), strerror(errno));
	std::string domain = nvram_typed_get("wan_domain", value_kind::domain, "init");
	if (!domain.empty() && setdomainname(domain.data(), domain.size()) < 0)
		qv_loginfo("init", "setdomainname %s: %s", domain.c_str(), strerror(errno));
	return 0;
}
