/*
 * Reads and sets GPIO lines through their files in sysfs. Both calls first make sure the line is
 * exported, since its directory does not exist before that.
 */
#include "platform/gpio.h"

#include <string>

#include "platform/files.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

static std::string gpio_path(int pin, const char *file)
{
	return "/sys/class/gpio/gpio" + std::to_string(pin) + "/" + file;
}

// A line is usable once exported; exporting one that is already there fails
// harmlessly.
static void gpio_export(int pin)
{
	if (!f_exists(gpio_path(pin, "value").c_str()))
		writeint("/sys/class/gpio/export", pin);
}

int get_gpio(int pin)
{
	gpio_export(pin);
	unique_fd fd(open(gpio_path(pin, "value").c_str(), O_RDONLY | O_CLOEXEC));
	char c;
	if (fd.fd < 0 || read(fd.fd, &c, 1) != 1)
		return -1;
	// The file holds "0" or "1" and a line end, so the first character is enough.
	return c == '1';
}

int set_gpio(int pin, int value)
{
	gpio_export(pin);
	// The direction comes first because the kernel refuses a value for an input line. Its result
	// is not returned: the caller learns only whether the value was written.
	writeproc(gpio_path(pin, "direction").c_str(), "out");
	return writeproc(gpio_path(pin, "value").c_str(), value ? "1" : "0");
}
