// Kernel modules through the module commands; a failure is logged, never fatal.
#pragma once
#include <string_view>

void insmod(std::string_view modules);	// blank-separated, loaded in order
void rmmod(std::string_view modules);	// blank-separated, unloaded in order
