// The service definitions of the QoS helper library: the known services
// with their protocols and ports, used by the access restrictions and by
// the shaper.
#pragma once
#include <string>

// The kind of a filter record sits in the top three bits of its word.
enum qos_kind { QOS_KIND_PORTS = 0, QOS_KIND_P2P = 1, QOS_KIND_DPI = 2, QOS_KIND_RISK = 3, QOS_KIND_ICMP = 4, QOS_KIND_LIST = 5 };
constexpr unsigned QOS_TCP = 1, QOS_UDP = 2;	// protocol bits of a ports record

constexpr unsigned qos_filter_word(qos_kind kind, unsigned protos = 0)
{
	return unsigned(kind) << 29 | protos;
}
constexpr qos_kind qos_filter_kind(unsigned word)
{
	return qos_kind(word >> 29);
}

struct qos_filter {
	const char *name;
	unsigned proto;	// kind and protocol bits
	unsigned short portfrom, portto;
};

// The built-in records, ended by one with a null name.
const qos_filter *get_raw_filters();
// The definitions the restriction group may block, "<&nbsp;>"-separated,
// each "$NAME:nnn:name$PROT:nnn:proto$PORT:nnn:ports": the built-in
// services, then those the user defined in "filter_services0" to
// "filter_services7" (in the same form).
std::string get_filter_services(int group);
// The nDPI risk number of a risk service, -1 when unknown.
int get_risk_by_name(const char *name);
// The nDPI protocols a risk service applies to ("" when unknown).
std::string get_dep_by_name(const char *name);
