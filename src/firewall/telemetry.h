// The built-in block lists of the telemetry services of the access
// restrictions.
#pragma once
#include <array>

struct net_block {
	unsigned char a[4];
	unsigned char bits;
};

extern const std::array<net_block, 167> windows_telemetry;
extern const std::array<net_block, 4> ad_telemetry;
extern const std::array<net_block, 15> ubnt_telemetry;	// single addresses
