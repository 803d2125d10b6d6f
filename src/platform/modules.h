// Kernel modules.  A module whose file the running kernel has is loaded
// and unloaded with the kernel's own calls, its dependencies first (from
// modules.dep); any other goes through the module commands.  A kernel
// built without module support is asked for nothing.  A failure is
// logged, never fatal.
#pragma once
#include <string>
#include <string_view>

void insmod(std::string_view modules);	// blank-separated, loaded in order
void rmmod(std::string_view modules);	// blank-separated, unloaded in order
// insmod, the first time this run asks for the same list: for a list that
// every BSS or interface of a run asks for.
void insmod_once(std::string_view modules);
void insmod_once_forget();	// the unit tests' reset

// The seam to the kernel: finit_module(2) and delete_module(2) in the
// product, recorded in the unit tests.  Each returns 0 or -errno.
int kernel_load_module(const char *path);
int kernel_unload_module(const char *name);
// The running kernel's module directory (/lib/modules/<release>).
std::string kernel_module_dir();
// Whether the running kernel loads modules at all (/proc/modules).
bool kernel_has_modules();
