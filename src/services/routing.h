// The routing suite's and the mesh daemon's configuration files.
#pragma once

// /tmp/zebra.conf and /tmp/ospfd.conf: 0, or the system error number when
// a file cannot be created.
int write_ospfd_config();
