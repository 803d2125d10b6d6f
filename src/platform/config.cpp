/*
 * Applies system-wide settings from nvram and answers questions about storage and a pending
 * action. The time zone goes to a file and this process's environment, the host and domain names
 * to the kernel. getdefaultconfig() and flash_condition() both rest on jffs_mounted(), which reads
 * the mount table anew on each call.
 */
#include "platform/config.h"

#include "platform/conffile.h"
#include "platform/fd.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mntent.h>
#include <unistd.h>

std::string getdefaultconfig(const char *service, const char *file)
{
	// A copy below /jffs counts only when that is mounted and the file is readable; otherwise the
	// /tmp path is returned, whether or not a file is there.
	if (jffs_mounted()) {
		std::string own = qv_sprintf("/jffs/etc/%s/%s", service, file);
		if (access(own.c_str(), R_OK) == 0)
			return own;
	}
	return qv_sprintf("/tmp/%s", file);
}

void update_timezone()
{
	std::string tz = nvram_safe_get("time_zone");
	if (tz.empty())
		tz = "UTC0";
	for (unsigned char c : tz) {
		if (c < ' ' || c == 0x7f) {
			qv_loginfo("service", "time_zone ignored: it holds a control character");
			return;
		}
	}
	conf_file f("/etc/TZ");
	// The environment changes only when line() took the text.
	if (f && f.line("%s\n", tz.c_str()))
		setenv("TZ", tz.c_str(), 1);
}

namespace {
struct mnt_close {
	void operator()(FILE *f) const { endmntent(f); }
};
}

bool jffs_mounted()
{
	std::unique_ptr<FILE, mnt_close> f(setmntent("/proc/self/mounts", "r"));
	if (!f)
		return false;
	bool mounted = false;
	// The last mount on /jffs is the one that is seen.
	while (const mntent *m = getmntent(f.get())) {
		// A RAM filesystem does not count, as its files would not outlast a reboot.
		if (strcmp(m->mnt_dir, "/jffs") == 0)
			mounted = strcmp(m->mnt_type, "tmpfs") != 0 && strcmp(m->mnt_type, "ramfs") != 0;
	}
	return mounted;
}

bool check_action()
{
	unique_file f(fopen(ACTION_FILE, "re"));
	if (!f)
		return false;
	int c = fgetc(f.get());
	// An empty file, or one that starts with a line break, means no action.
	return c != EOF && c != '\n';
}

namespace {

std::string first_valid(std::initializer_list<const char *> keys, value_kind kind)
{
	// An empty result falls through to the next key; when all are empty, the caller leaves the
	// current name in place.
	for (const char *key : keys) {
		std::string v = nvram_typed_get(key, kind, "service");
		if (!v.empty())
			return v;
	}
	return "";
}

}

void set_host_domain_name()
{
	std::string host = first_valid({ "wan_hostname", "router_name" }, value_kind::hostname);
	if (!host.empty() && sethostname(host.data(), host.size()) < 0)
		qv_loginfo("service", "sethostname %s: %s", host.c_str(), strerror(errno));
	std::string domain = first_valid({ "wan_domain", "wan_get_domain" }, value_kind::domain);
	if (!domain.empty() && setdomainname(domain.data(), domain.size()) < 0)
		qv_loginfo("service", "setdomainname %s: %s", domain.c_str(), strerror(errno));
}

bool flash_condition()
{
	// The second half tests settings only, not whether a USB drive is mounted.
	return jffs_mounted() || (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) &&
				  nvram_matchi("usb_automnt", 1) && nvram_match("usb_mntpoint", "jffs"));
}
