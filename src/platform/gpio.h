// GPIO lines through the kernel's sysfs interface.
#pragma once

int get_gpio(int pin);			// 0 or 1; -1 when the line cannot be read
int set_gpio(int pin, int value);	// 0, or -1 with a debug line
