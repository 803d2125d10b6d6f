// The shaper: start and stop, the filters and mangle chains that connect
// packets to the classes, and the per-client marking.
#pragma once
#include <string>

// Interfaces of wireless client bridges ("<ifname>_mode" "wet").
int count_client_bridges();
// Bridge ports taken down while their rules are written, blank-separated.
std::string &downed_interfaces();
void restore_downed_interfaces();

// Whole words of a blank-separated list.
bool word_list_contains(const std::string &list, const std::string &word);
void word_list_add(std::string &list, const std::string &word);

// Filters on the shaped devices, the steering into the queue devices and
// the mangle chains FILTER_IN, FILTER_OUT and SVQOS_SVCS.
void write_qos_rules();
// The classes, service rules and marks of the hosts, MAC addresses and
// devices of "svqos_macs", "svqos_ips" and "svqos_devs".
void write_client_marks();
// Removes what write_qos_rules and write_client_marks put in the mangle
// tables, as the kernel holds it.
void clear_qos_rules();
