// The secure shell's files.
#pragma once

// The setting's text into a file of mode 0600, with a final line break:
// 0, or -1 when the setting is empty or the file cannot be created.
int write_setting_file(const char *key, const char *path);
