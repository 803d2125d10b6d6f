// Where daemons' configurations live, the time zone, the flash partition.
#pragma once
#include <string>

// The configuration file a daemon is started with: the user's own
// "/jffs/etc/<service>/<file>" when the flash partition holds one, else the
// generated "/tmp/<file>".
std::string getdefaultconfig(const char *service, const char *file);
// Writes the time zone of "time_zone" (a TZ value, "UTC0" when unset) to
// /etc/TZ and into this process's environment, so that the daemons it
// starts log local time.
void update_timezone();
// The persistent flash partition is mounted at /jffs (a file system of its
// own that is not held in RAM).
bool jffs_mounted();
// Another configuration action (a firmware upgrade, a restore of the
// settings) is in progress: the web interface names it in ACTION_FILE while
// it runs, and event handlers refuse to change the router meanwhile.
constexpr const char *ACTION_FILE = "/tmp/action";
bool check_action();
// The kernel's host name ("wan_hostname", else "router_name") and domain
// name ("wan_domain", else the one the WAN link learnt, "wan_get_domain").
// A name of the wrong form is left out with a log line.
void set_host_domain_name();
// Files kept across reboots go under /jffs: the flash partition is mounted,
// or USB storage is mounted there.
bool flash_condition();
