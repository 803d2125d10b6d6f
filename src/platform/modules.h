// Kernel modules through the module commands; a failure is logged, never fatal.
#pragma once
#include <string_view>

void insmod(std::string_view modules);	// blank-separated, loaded in order
void rmmod(std::string_view modules);	// blank-separated, unloaded in order
// insmod, the first time this run asks for the same list: for a list that
// every BSS or interface of a run asks for.
void insmod_once(std::string_view modules);
void insmod_once_forget();	// the unit tests' reset
