// The shaper's helper library: the class trees on the shaped devices, the
// firewall marks that select their classes, and the per-client classes and
// service rules.
//
// Marks: the low 16 bits of the firewall mark hold the level of a class
// (0: not yet classified; 10, 20, 30, 40, 100: the five shared classes;
// base + 1 to base + 4: the classes of the client with that base).  The
// class of level L is "1:L" written in decimal digits, which tc reads as
// hex: every level up to 9999 has a class id of its own.
//
// Queue devices: where the kernel has IMQ its imq0 and imq1 are used;
// otherwise two ifb devices of those names stand in, and traffic reaches
// them through an ingress redirect that restores the connection's mark
// first (qos_steer).
#pragma once
#include <string>
#include <vector>

constexpr int QOS_MARK_MASK = 0xffff;
constexpr int QOS_LEVEL_MAX = 9999;
constexpr long long QOS_RATE_MAX = 10000000;	// kbit/s

// "0x<level>/0xffff": the argument of -m mark --mark and -j MARK --set-mark.
void qos_nfmark(char *buf, size_t size, int level);
// Word 1: the value ("0x<level>"), word 2: the mask ("0xffff") of tc's
// u32 match mark.
void get_tcfmark(char *buf, int level, int which);

// The MTU the classes are sized for: "wan_mtu" when it is one, else 1500.
int get_mtu_val();

// Builds the class tree "1:" with 1:10, 1:20, 1:30, 1:40 and 1:100 (and
// their leaf qdiscs) on the upload device (imq1 when given, else wandev)
// and on imq0 (download), replacing what was there.  "xx" names no device.
// Rates are kbit/s.
int init_qos(const char *type, int up, int down, const char *wandev, int mtu, const char *imq0, const char *aqd,
	     const char *imq1);
// The tree, class, filter and redirect commands of a start are gathered
// and loaded by one "tc -force -batch" (each refused line is named by tc);
// a command with a word the batch reader would split goes alone.
#define QOS_TC_BATCH "/tmp/.qos_tc"
void qos_tc(const std::vector<std::string> &args);
void qos_tc_flush();

// Removes the trees, the ingress redirects and the ifb stand-ins.
void deinit_qos(const char *wandev, const char *imq0, const char *imq1);

// Makes imq0 and imq1 as ifb devices where the kernel has no IMQ.
void qos_queue_devices();
bool qos_has_imq();
// Sends what arrives on dev to queue device imq<todev> (an ifb stand-in):
// an ingress qdisc on dev with one redirect; a second call for the same
// device does nothing.
void qos_steer(const std::string &dev, int todev);
// Where the LAN's arrivals can be redirected: the ports of the LAN bridge
// (a redirect on the bridge itself would hand its packets back to the
// port they came in on), or the LAN interface when it is no bridge.
std::vector<std::string> qos_lan_ports(const std::string &lan);

// TCP acknowledgements (small packets with ACK set) on the WAN face go to
// the top class.
void init_ackprio(const char *wanface);

// The classes of one client: 1:base with the limits (kbit/s) and its four
// classes base + 1 to base + 4 on the shaped devices, and the filters that
// send their marks to them.  lanlimit and prio are kept for the settings'
// format: the client's classes borrow nothing beyond its own limits.
int add_client_classes(int base, int up, int down, int lanlimit, int prio);
// The level a client's service of the given level is marked with: 100 the
// shared top class, 10 to 40 the client's own four, anything else its
// standard class (base + 3).
int client_level(int base, int level);
// Service rules of one client, before its catch-all mark rule.
void add_client_mac_srvfilter(const char *name, const char *type, const char *data, int level, int base,
			      const char *client);
void add_client_ip_srvfilter(const char *name, const char *type, const char *data, int level, int base,
			     const char *client);
void add_client_dev_srvfilter(const char *name, const char *type, const char *data, int level, int base,
			      const char *chain);

// The match words of one service for one IP version: one vector per rule,
// in the order udp (dport, sport), tcp (dport, sport), dpi, risk, p2p.
// Empty when the service's protocol text, ports or name cannot be used
// (logged).
std::vector<std::vector<std::string>> qos_service_matches(const std::string &name, const std::string &proto,
							  const std::string &ports, bool ipv6);

// A service of "svqos_svcs".
struct qos_svc {
	std::string name, proto, ports;
	int level;
};
// The entries of "svqos_svcs" up to the first that does not have four fields.
std::vector<qos_svc> qos_services();

// The named services the devices can be given ("tcp", "udp", "both", "l7",
// "dpi", "p2p", "risk" by protocol index).
struct qos_filter_rec {
	std::string name;
	unsigned short portfrom, portto;
	int proto;
};
std::vector<qos_filter_rec> get_filters_list();
const char *qos_proto_name(int proto);
