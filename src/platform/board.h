// Board identity seam: which board this is and its factory addresses.
// The product reads the firmware's board file; unit tests declare a board.
#pragma once
#include <string>

int getRouterBrand();		// the board code
std::string getSystemMac();	// "00:11:22:33:44:55", "" when unknown
// The kernel is this router's own: the clock, the console log level, the
// hotplug helper and the memory tunables are the board's to set.  False
// where the kernel is shared with others (the router lab, unit tests).
bool board_owns_kernel();
// Asks the init process to reboot the router (SIGTERM to process 1) and
// waits for it to end this process.
void board_reboot();
