#include "platform/config.h"

#include "platform/conffile.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mntent.h>
#include <unistd.h>

std::string getdefaultconfig(const char *service, const char *file)
{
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
		if (strcmp(m->mnt_dir, "/jffs") == 0)
			mounted = strcmp(m->mnt_type, "tmpfs") != 0 && strcmp(m->mnt_type, "ramfs") != 0;
	}
	return mounted;
}
