// Board identity seam: which board this is and its factory addresses.
// The product reads the firmware's board file; unit tests declare a board.
#pragma once
#include <string>

int getRouterBrand();		// the board code
std::string getSystemMac();	// "00:11:22:33:44:55", "" when unknown
