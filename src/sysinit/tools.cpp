// Small command-line tools for scripts: address arithmetic, the WAN's
// interface and address, firewall marks, GPIO lines, and two that blink a
// GPIO line by a wireless link's signal quality.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/gpio.h"
#include "platform/ifaddr.h"
#include "platform/ifinfo.h"
#include "platform/nfmark.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "sysinit/tools.h"
#include "wan/wan.h"

namespace {

// Gives shell scripts small commands for address arithmetic, WAN and mark queries and GPIO lines.
// Each function ending in _main is a command's entry: it checks its arguments, calls a helper and
// prints the result or sets a line. Addresses and masks are held in host byte order between the
// parsing and the printing, so the bit operations work on plain integers. The two signal commands
// loop without end: measure_snr waits for a usable reading from link_snr, a function without state
// turns it into a delay, and set_gpio drives the line.
constexpr const char ipfmt_usage[] = "ipfmt <print option> <addr> <netmask>\n"
				     "ipfmt <print option> <addr/cidr>\n\n"
				     "print options:\n"
				     "        b  : broadcast\n"
				     "        n  : network\n"
				     "        c  : cidr\n"
				     "        N  : netmask\n\n";

// Takes only the full dotted form of four numbers, as inet_pton does. addr is written on success
// alone.
bool inet_addr_of(const char *text, uint32_t &addr)
{
	in_addr a;
	if (inet_pton(AF_INET, text, &a) != 1)
		return false;
	addr = ntohl(a.s_addr);
	return true;
}

std::string addr_text(uint32_t addr)
{
	in_addr a = { htonl(addr) };
	char buf[INET_ADDRSTRLEN];
	return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

int prefix_of(uint32_t mask)
{
	return __builtin_popcount(mask);
}

// The interface's address and prefix as "a.b.c.d/n"; "" without one.
std::string get_ipfrominterface(const char *ifname)
{
	ifreq ifr = {};
	// A name that fills the whole field is refused too, since strcpy needs room for the
	// terminating zero.
	if (strlen(ifname) >= sizeof ifr.ifr_name)
		return "";
	strcpy(ifr.ifr_name, ifname);
	inet_socket s;
	if (s.fd < 0 || ioctl(s.fd, SIOCGIFADDR, &ifr) < 0)
		return "";
	// The address has to be taken out before the next ioctl: ifr_addr and ifr_netmask share a
	// union in ifreq, so the netmask overwrites it.
	uint32_t addr = ntohl(((sockaddr_in *)&ifr.ifr_addr)->sin_addr.s_addr);
	if (ioctl(s.fd, SIOCGIFNETMASK, &ifr) < 0)
		return "";
	uint32_t mask = ntohl(((sockaddr_in *)&ifr.ifr_netmask)->sin_addr.s_addr);
	return qv_sprintf("%s/%d", addr_text(addr).c_str(), prefix_of(mask));
}

}

// The prefix is checked before the address is parsed, so addr and mask both keep their old values
// when the text is refused.
bool inet_cidr_to_addr(const char *text, uint32_t &addr, uint32_t &mask)
{
	const char *slash = strchr(text, '/');
	if (!slash)
		return false;
	std::string a(text, slash - text);
	auto prefix = number_value(slash + 1, 0, 32);
	if (!prefix || !inet_addr_of(a.c_str(), addr))
		return false;
	// Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined. For 24 the
	// shift is 8, giving 255.255.255.0.
	mask = *prefix ? ~0u << (32 - *prefix) : 0;
	return true;
}

bool inet_netmask_of(const char *text, uint32_t &mask)
{
	if (!inet_addr_of(text, mask))
		return false;
	return ((~mask + 1) & ~mask) == 0;	// contiguous one bits
}

int ipfmt_main(int argc, char **argv)
{
	if (argc < 3) {
		printf("%s\n", ipfmt_usage);
		return 0;
	}
	uint32_t addr, mask;
	// The argument count picks the form: three mean address/prefix, more mean a separate netmask.
	if (argc == 3) {
		if (!inet_cidr_to_addr(argv[2], addr, mask)) {
			fprintf(stderr, "invalid cidr string\n");
			return 1;
		}
	} else {
		if (!inet_addr_of(argv[2], addr)) {
			fprintf(stderr, "invalid address\n");
			return 1;
		}
		if (!inet_netmask_of(argv[3], mask)) {
			fprintf(stderr, "invalid netmask\n");
			return 1;
		}
	}
	uint32_t net = addr & mask;
	switch (argv[1][0]) {
	case 'b': printf("%s\n", addr_text(net | ~mask).c_str()); break;
	case 'n': printf("%s\n", addr_text(net).c_str()); break;
	case 'c': printf("%s/%d\n", addr_text(addr).c_str(), prefix_of(mask)); break;
	case 'N': printf("%s\n", addr_text(mask).c_str()); break;
	default:
		fprintf(stderr, "invalid option\n%s", ipfmt_usage);
		return 1;
	}
	return 0;
}

int get_wanface_main(int, char **)
{
	printf("%s", safe_get_wan_face().c_str());
	return 0;
}

int get_wanip_main(int, char **)
{
	printf("%s", get_wan_ipaddr().c_str());
	return 0;
}

int get_nfmark_main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n"
				"\teg: get_nfmark QOS 10\n");
		return 1;
	}
	printf("%s\n", get_NFServiceMark(argv[1], (unsigned)atoi(argv[2])).c_str());
	return 0;
}

int getmask_main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "%s <netmask>\n", argv[0]);
		exit(1);
	}
	printf("%d", getmask(argv[1]));
	return 0;
}

int getipmask_main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "%s <ifname>\n", argv[0]);
		exit(1);
	}
	printf("%s", get_ipfrominterface(argv[1]).c_str());
	return 0;
}

int gpio_main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "%s <poll | enable | disable> <pin>\n", argv[0]);
		exit(1);
	}
	int pin = atoi(argv[2]);
	if (!strcmp(argv[1], "poll")) {
		int old = -2;
		for (;;) {
			int v = get_gpio(pin);
			if (v != old) {
				// Printed only when the reading changes, and flushed at once, because output into
				// a pipe would otherwise sit in the buffer while the loop goes on.
				printf("%02X\n", v);
				fflush(stdout);
			}
			old = v;
		}
	} else if (!strcmp(argv[1], "init")) {
		get_gpio(pin);
	} else if (!strcmp(argv[1], "enable")) {
		set_gpio(pin, 1);
	} else if (!strcmp(argv[1], "disable")) {
		set_gpio(pin, 0);
	}
	return 0;
}

// The signal-to-noise ratio of the interface's link from the kernel's
// wireless statistics; false when it carries no link.
bool link_snr(const char *ifname, int &snr)
{
	unique_file f(fopen("/proc/net/wireless", "re"));
	if (!f)
		return false;
	char line[256];
	// The name in the table carries its colon, so comparing with it included keeps "wlan1" from
	// matching "wlan10".
	std::string want = std::string(ifname) + ":";
	while (fgets(line, sizeof line, f.get())) {
		char name[IFNAMSIZ + 2];
		unsigned status;
		float quality, level, noise;
		// The heading lines do not yield five values and are passed over here. The width of 17
		// leaves room for the terminating zero in name.
		if (sscanf(line, " %17s %x %f %f %f", name, &status, &quality, &level, &noise) != 5 || want != name)
			continue;
		if (quality <= 0)
			return false;
		// Both are in dBm where the driver reports them so: a level of -60 over a noise of -95
		// gives 35.
		snr = (int)level - (int)noise;
		return true;
	}
	return false;
}

// Each step below 31 adds 66 ms: 30 gives 66000, 0 gives 2046000, about two seconds.
unsigned beep_interval_us(int snr)
{
	return snr > 30 ? 0 : (unsigned)(31 - snr) * 66000;
}

unsigned ledtracking_delay_us(int snr, int snr_max)
{
	int min = snr_max / 6;
	int over = snr - min < 0 ? 0 : snr - min;
	// Also guards the division below: if snr_max - min is zero or negative, the function returns
	// here.
	if (over >= snr_max - min)
		return 0;
	// Falls in a straight line from 500 ms at or under min. With snr_max 60, min is 10; an snr of
	// 35 gives over = 25, then 1000 - 437 = 563, so 281500 microseconds.
	return (unsigned)(1000 - 875 * over / (snr_max - min)) * 500;
}

// Measures until the link is there and the value is valid.
static int measure_snr(const char *ifname)
{
	for (;;) {
		int snr;
		if (!link_snr(ifname, snr)) {
			fprintf(stderr, "not associated, wait 5 seconds\n");
			sleep(5);
			continue;
		}
		if (snr < 0) {
			fprintf(stderr, "snr is %d, invalid\n", snr);
			continue;
		}
		return snr;
	}
}

int beep_main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "%s <interface> <gpio> <polarity>\n", argv[0]);
		exit(1);
	}
	const char *ifname = argv[1];
	int pin = atoi(argv[2]), pol = atoi(argv[3]);
	for (;;) {
		int snr = measure_snr(ifname);
		unsigned d = beep_interval_us(snr);
		if (!d) {
			fprintf(stderr, "snr perfect, full beep (%d)\n", snr);
			// The line is on at 1 - pol, so polarity 0 means on is high. It stays on while the
			// link is measured again.
			set_gpio(pin, 1 - pol);
			continue;
		}
		fprintf(stderr, "snr is %d, beep interval %d\n", snr, (31 - snr) * 66);
		set_gpio(pin, 1 - pol);
		usleep(d);
		set_gpio(pin, pol);
		usleep(d);
	}
}

int ledtracking_main(int argc, char **argv)
{
	if (argc != 5 && argc != 6) {
		fprintf(stderr, "%s <interface> <gpio> <polarity> <snrmax> [testsnr]\n", argv[0]);
		exit(1);
	}
	const char *ifname = argv[1];
	int pin = atoi(argv[2]), pol = atoi(argv[3]), snr_max = atoi(argv[4]);
	bool test = argc == 6;
	int level = 1;
	if (test)
		fprintf(stderr, "use testsnr %d\n", atoi(argv[5]));
	// This difference is the divisor in ledtracking_delay_us; 1 is the smallest snrmax that
	// passes.
	if (snr_max - snr_max / 6 <= 0) {
		fprintf(stderr, "%s: snrmax %d is too small\n", argv[0], snr_max);
		exit(1);
	}
	for (;;) {
		int snr = test ? atoi(argv[5]) : measure_snr(ifname);
		// Only a negative testsnr gets here, since measure_snr does not return one.
		if (snr < 0) {
			fprintf(stderr, "snr is %d, invalid\n", snr);
			sleep(1);
			continue;
		}
		unsigned d = ledtracking_delay_us(snr, snr_max);
		if (!d) {
			fprintf(stderr, "snr >= snr_max - snr_min\n");
			usleep(50000);
			level = pol;
		} else {
			fprintf(stderr, "else\n");
			// The wait comes before the change, so the line holds its former level for d and a
			// full blink takes twice that.
			usleep(d);
			level = !level;
		}
		set_gpio(pin, level);
		fprintf(stderr, "%d,%d\n", pin, level);
	}
}
