// What the OpenVPN server and client, and the PPTP and PPPoE servers share.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

class conf_file;

// Starts `program` (the daemon's name by its link) on
// /tmp/<dir>/openvpn.conf, with the kernel's crypto engine when
// "use_crypto" is 1.
void launch_openvpn(const char *program, const char *dir);
// Empties routing table 10 and the rules that lead to it.
void clear_pbr_table();

// The kernel modules OpenVPN's ciphers and data channel may use; each is
// tried, whatever the one before did.
void load_openvpn_modules(std::initializer_list<const char *> names);

// One key file of a working directory from a setting.  PEM material must be
// PEM of one of `labels` (an empty list takes the value as it is, for
// PKCS#12 data); anything else is refused with a log line and false
// returned.  An empty setting writes an empty file.
bool write_key_file(const char *path, const char *key, std::initializer_list<std::string_view> labels, bool secret);

// OpenVPN's protocols "udp", "udp4", "udp6" (the rest is TCP).
bool openvpn_udp(std::string_view proto);
// A protocol word openvpn takes for "proto".
bool openvpn_proto(std::string_view proto);
// openvpn refuses its whole configuration for a line of 256 bytes or more
// with its line break.
constexpr size_t OPENVPN_LINE_MAX = 255;

// A name openvpn takes for a cipher, digest or mode: letters, digits, '-',
// '_', and ':' and '+' inside TLS cipher lists.
bool openvpn_name(std::string_view name);

// The setting when it is one openvpn word (openvpn_name), else "" with a
// log line.
std::string openvpn_word(const char *key);
// "data-ciphers" from <prefix>_dc1 to <prefix>_dc3.
void write_data_ciphers(conf_file &f, const char *prefix);
// The compression line for "<prefix>_lzo" (nothing for "off").
void write_compression(conf_file &f, const char *prefix);
// "tun-mtu", "fragment"/"mssfix" or "mtu-disc yes" from <prefix>_mtu,
// <prefix>_fragment and <prefix>_mssfix.
void write_mtu(conf_file &f, const char *prefix, bool udp);
