// Stopping and reloading daemons by process name.
#pragma once

// Stops every process called `name`: SIGTERM, up to 2 s for it to go, then
// SIGKILL.  `desc` is the daemon's description in the log lines, which go
// under `name` as tag.  1 when one was running, 0 when none was.
int stop_process(const char *name, const char *desc);
// Sends SIGHUP to a running `name`: 0, or -1 when none runs.
int reload_process(const char *name);
// Kills the DHCP clients and their event scripts that are still running.
void stop_dhcp_events();
