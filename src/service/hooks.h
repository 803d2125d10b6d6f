// The user's script hooks: scripts in the configuration directories, and
// script texts kept in settings.
#pragma once
#include <string_view>

// Runs the scripts of `dir` that match `selector`, in name order: "S**" and
// "K**" pick init-style scripts (S or K and two digits) with the owner's
// execute bit; any other selector picks the names that end with it.
void run_dir_scripts(std::string_view dir, std::string_view selector);
// run_dir_scripts over every configuration directory, in search order.
void run_config_scripts(std::string_view selector);
// Writes the script text of setting `key` to "/tmp/.<key>", mode 0700;
// nothing when the setting is empty.
void write_custom_script(std::string_view key);
