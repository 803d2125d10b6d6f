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
