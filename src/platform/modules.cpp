#include "platform/modules.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/eval.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// A module's name as the kernel keys it: "-" and "_" are the same.
std::string module_key(std::string_view name)
{
	std::string key(name);
	for (char &c : key)
		if (c == '-')
			c = '_';
	return key;
}

struct module_file {
	std::string path;		  // relative to the module directory
	std::vector<std::string> deps;	  // as modules.dep lists them
};

std::string_view name_of_path(std::string_view path)
{
	size_t slash = path.rfind('/');
	std::string_view base = slash == path.npos ? path : path.substr(slash + 1);
	return base.substr(0, base.find(".ko"));
}

// The kernel's index of its module files: modules.dep ("kernel/.../a.ko:
// kernel/.../b.ko kernel/.../c.ko" a line), the plain names of
// modules.alias ("alias ipt_MASQUERADE xt_MASQUERADE"; patterns are for
// devices, not for names the firmware asks for) and the modules built into
// the kernel (modules.builtin, a path a line).  Read once per run (and
// again should the directory change); the aliases and the built-in ones
// only for a name modules.dep lacks: a distribution's modules.alias alone is
// over a megabyte, and the firmware's lists mostly name files.
struct module_index {
	std::string dir;
	std::map<std::string, module_file> files;
	bool extras_read = false;
	std::map<std::string, std::string> aliases;
	std::set<std::string> builtin;
};

template <class F> void each_line(const std::string &path, F fn)
{
	std::string text = file_to_string(path.c_str());
	for (std::string_view rest = text; !rest.empty();) {
		size_t nl = rest.find('\n');
		fn(rest.substr(0, nl));
		rest = nl == rest.npos ? "" : rest.substr(nl + 1);
	}
}

module_index &index_of(const std::string &dir)
{
	static module_index index;
	if (index.dir == dir)
		return index;
	index = module_index();
	index.dir = dir;
	if (dir.empty())
		return index;
	each_line(dir + "/modules.dep", [](std::string_view line) {
		size_t colon = line.find(':');
		if (colon == line.npos)
			return;
		module_file m{ std::string(line.substr(0, colon)), word_list(line.substr(colon + 1), 4096, " \t") };
		index.files[module_key(name_of_path(m.path))] = std::move(m);
	});
	return index;
}

void read_extras(module_index &index)
{
	if (index.extras_read || index.dir.empty())
		return;
	index.extras_read = true;
	each_line(index.dir + "/modules.alias", [&](std::string_view line) {
		std::vector<std::string> w = word_list(line, 512, " \t");
		if (w.size() == 3 && w[0] == "alias" && w[1].find_first_of("*?[") == std::string::npos)
			index.aliases.emplace(module_key(w[1]), module_key(w[2]));
	});
	each_line(index.dir + "/modules.builtin", [&](std::string_view line) {
		if (!line.empty())
			index.builtin.insert(module_key(name_of_path(line)));
	});
}

// The module's name as the kernel has it, by an alias too; "" when the
// index does not know it.
std::string kernel_name(module_index &index, std::string_view name)
{
	std::string key = module_key(name);
	if (index.files.count(key))
		return key;
	read_extras(index);
	auto alias = index.aliases.find(key);
	return alias != index.aliases.end() && index.files.count(alias->second) ? alias->second : "";
}

// The dependencies go in from the end of their list, as modprobe does;
// one that is in already is no failure.
int load_file(const std::string &dir, const module_file &m)
{
	for (auto dep = m.deps.rbegin(); dep != m.deps.rend(); ++dep) {
		int err = kernel_load_module((dir + "/" + *dep).c_str());
		if (err < 0 && err != -EEXIST)
			return err;
	}
	int err = kernel_load_module((dir + "/" + m.path).c_str());
	return err == -EEXIST ? 0 : err;
}

// A module the kernel lacks is the log line below, not the tool's message
// on the terminal.
void by_program(const char *command, const char *name)
{
	int status = eval_va_silence(command, name);
	if (status != 0)
		qv_loginfo("modules", "%s %s failed (%d)", command, name, status);
}

void each_module(std::string_view modules, void (*fn)(const char *))
{
	std::string list(modules);
	char name[128];
	for (const char *p = foreach_first(list.c_str(), name, " \t", sizeof name); p;
	     p = foreach_last(p, name, " \t", sizeof name))
		fn(name);
}

// Where the kernel has an index of its module files, a module it does not
// list is not there for any program either; only without an index do the
// module commands look for themselves.
void insmod_one(const char *name)
{
	if (!kernel_has_modules())	// every load and unload would fail
		return;
	std::string dir = kernel_module_dir();
	module_index &index = index_of(dir);
	if (index.files.empty())
		return by_program("insmod", name);
	std::string key = kernel_name(index, name);
	if (key.empty()) {
		if (!index.builtin.count(module_key(name)))	// a built-in one is in already
			qv_loginfo("modules", "insmod %s: not among the kernel's modules", name);
		return;
	}
	int err = load_file(dir, index.files.at(key));
	if (err < 0)
		qv_loginfo("modules", "insmod %s: %s", name, strerror(-err));
}

// A module that is not loaded is nothing to unload.
void rmmod_one(const char *name)
{
	if (!kernel_has_modules())	// every load and unload would fail
		return;
	module_index &index = index_of(kernel_module_dir());
	if (index.files.empty())
		return by_program("rmmod", name);
	std::string key = kernel_name(index, name);
	if (key.empty())
		key = module_key(name);
	int err = kernel_unload_module(key.c_str());
	if (err < 0 && err != -ENOENT)
		qv_loginfo("modules", "rmmod %s: %s", name, strerror(-err));
}

}

void insmod(std::string_view modules)
{
	each_module(modules, insmod_one);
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
	each_module(modules, rmmod_one);
}
