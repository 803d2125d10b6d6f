// IPv4 routes through the kernel's routing ioctls.
#pragma once
#include <string_view>

// Adds or deletes the route to dst/genmask through gateway on the
// interface with the metric.  An empty dst, gateway or genmask stands for
// 0.0.0.0, so route_del(dev, 0, "", "", "") removes dev's default route.
// 0, or -1 (a bad address text or the kernel's refusal; route_add logs it).
int route_add(std::string_view ifname, int metric, std::string_view dst, std::string_view gateway,
	      std::string_view genmask);
int route_del(std::string_view ifname, int metric, std::string_view dst, std::string_view gateway,
	      std::string_view genmask);
