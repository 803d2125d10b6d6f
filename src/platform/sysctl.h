// Kernel tunables below /proc/sys, and the settings that name them.
#pragma once
#include <string_view>

// path below /proc/sys/: 0, or -1 with a debug line (a file the kernel lacks).
int writeprocsys(const char *path, std::string_view text);
// IPv4 forwarding on ('1') or off ('0').
int set_ip_forward(char c);

// sysctl_apply walks the tunables of a fixed set of /proc/sys directories
// (the files of each directory, not below) and calls fn for each with the
// directory, the setting that names it (the dotted sysctl name, such as
// "net.ipv4.tcp_syncookies"), the file name, priv and mode.
using sysctl_fn = void (*)(const char *dir, const char *key, const char *name, void *priv, int mode);
void sysctl_apply(void *priv, sysctl_fn fn, int mode);
