// The user's scripts: files in the configuration directories, picked by
// name, and script texts kept in settings.
#include "service/hooks.h"
#include "platform/fd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eval.h"
#include "platform/files.h"
#include "platform/led.h"
#include "platform/nvram.h"
#include "service/ops.h"

namespace {

const char *const config_dirs[] = {
	"/etc/config", "/jffs/etc/config", "/mmc/etc/config", "/tmp/etc/config",
	"/usr/local/etc/config", "/sd/etc/config", "/opt/etc/init.d",
};

// scandir's list, entries and array alike.
struct dirent_list {
	dirent **entries = nullptr;
	int count = -1;
	dirent_list(const dirent_list &) = delete;
	dirent_list &operator=(const dirent_list &) = delete;
	explicit dirent_list(const char *dir) { count = scandir(dir, &entries, nullptr, alphasort); }
	~dirent_list()
	{
		for (int i = 0; i < count; i++)
			free(entries[i]);
		free(entries);
	}
};

// S10name / K99name: the letter, two digits, then a name.
bool init_style(const char *name, char letter)
{
	const char set[] = { letter, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '\0' };
	return strlen(name) > 3 && name[0] == letter && strspn(name, set) == 3 &&
	       isdigit((unsigned char)name[1]) && isdigit((unsigned char)name[2]);
}

// Runs one script, output discarded.  One without the execute bit is a
// shell script that was copied in without it.
void run_script(const std::string &path, bool need_exec)
{
	struct stat st;
	if (stat(path.c_str(), &st) || !S_ISREG(st.st_mode))
		return;
	if (st.st_mode & S_IXUSR)
		eval_va_silence(path);
	else if (!need_exec)
		eval_va_silence("/bin/sh", path);
}

// A path that does not fit the 127 bytes a script path may have would name
// another file: such an entry is skipped.
constexpr size_t path_max = 127;

}

void run_dir_scripts(std::string_view dir, std::string_view selector)
{
	std::string d(dir);
	dirent_list list(d.c_str());
	for (int i = 0; i < list.count; i++) {
		const char *name = list.entries[i]->d_name;
		std::string path = d + "/" + name;
		if (path.size() > path_max)
			continue;
		if ((selector == "K**" || selector == "S**") && init_style(name, selector[0])) {
			run_script(path, true);
			continue;
		}
		std::string_view n(name);
		if (n.size() >= selector.size() && n.substr(n.size() - selector.size()) == selector)
			run_script(path, false);
	}
}

void run_config_scripts(std::string_view selector)
{
	for (const char *dir : config_dirs)
		run_dir_scripts(dir, selector);
}

void write_custom_script(std::string_view key)
{
	std::string path = "/tmp/." + std::string(key);
	std::string text = nvram_safe_get(key);
	// A script the user has emptied must not keep running from an old copy.
	unlink(path.c_str());
	if (text.empty())
		return;
	// Created afresh and exclusively: a link planted in /tmp is not followed.
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
	if (fd >= 0) {
		unique_file f(fdopen(fd, "w"));
		if (!f) {
			close(fd);
		} else {
			if (text.size() <= 2 || text.compare(0, 2, "#!"))
				fputs("#!/bin/sh\n", f.get());
			for (char c : text)
				if (c != '\r')
					fputc(c, f.get());
		}
	}
	chmod(path.c_str(), 0700);
}

int start_modules()
{
	run_config_scripts(".startup");
	return 0;
}

int start_wanup()
{
	run_config_scripts(".wanup");
	return 0;
}

int start_run_rc_startup()
{
	write_custom_script("rc_startup");
	if (f_exists("/tmp/.rc_startup"))
		eval_va("/tmp/.rc_startup");
	run_dir_scripts("/opt/etc/init.d", "S**");
	return 0;
}

int start_run_rc_shutdown()
{
	led_control(LED_DIAG, LED_ON);
	run_config_scripts("K**");
	write_custom_script("rc_shutdown");
	if (f_exists("/tmp/.rc_shutdown"))
		eval_va("/tmp/.rc_shutdown");
	return 0;
}

int start_run_rc_usb()
{
	write_custom_script("rc_usb");
	if (f_exists("/tmp/.rc_usb"))
		eval_va("/tmp/.rc_usb", nvram_safe_get("usb_reason"), nvram_safe_get("usb_dev"));
	nvram_unset("usb_reason");
	nvram_unset("usb_dev");
	return 0;
}

int start_modules_wait()
{
	for (const char *rcs : { "/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS", "/mmc/etc/init.d/rcS" })
		if (f_exists(rcs))
			eval_va(rcs);
	start_modules();
	if (!nvram_safe_get("rc_custom").empty()) {
		nvram2file("rc_custom", "/tmp/.rc_custom");
		chmod("/tmp/.rc_custom", 0700);
	}
	start_run_rc_startup();
	return 0;
}
