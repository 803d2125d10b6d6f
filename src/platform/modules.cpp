#include "platform/modules.h"

#include <set>
#include <string>

#include "platform/eval.h"
#include "platform/log.h"
#include "platform/text.h"

static void each_module(std::string_view modules, const char *command)
{
	std::string list(modules);
	char name[128];
	for (const char *p = foreach_first(list.c_str(), name, " \t", sizeof name); p;
	     p = foreach_last(p, name, " \t", sizeof name)) {
		int status = eval_va(command, name);
		if (status != 0)
			qv_loginfo("modules", "%s %s failed (%d)", command, name, status);
	}
}

void insmod(std::string_view modules)
{
	each_module(modules, "insmod");
}

static std::set<std::string, std::less<>> &loaded_lists()
{
	static std::set<std::string, std::less<>> lists;
	return lists;
}

void insmod_once(std::string_view modules)
{
	if (loaded_lists().insert(std::string(modules)).second)
		insmod(modules);
}

void insmod_once_forget()
{
	loaded_lists().clear();
}

void rmmod(std::string_view modules)
{
	each_module(modules, "rmmod");
}
