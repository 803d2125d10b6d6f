/*
 * Adds and deletes IPv4 routes by filling an rtentry and handing it to the kernel through an
 * ioctl. Both public functions go through route_ioctl, which checks the texts first and derives
 * the route's flags from the parsed addresses. The cause of a failure comes back through err,
 * which route_add logs and route_del drops.
 */
#include "platform/route.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/route.h>
#include <string>
#include <sys/ioctl.h>

#include "platform/ifinfo.h"
#include "platform/log.h"

static bool set_addr(sockaddr &sa, std::string_view text)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	// The copy supplies the terminator that inet_pton needs and a string_view does not promise.
	std::string t = text.empty() ? "0.0.0.0" : std::string(text);
	if (inet_pton(AF_INET, t.c_str(), &sin.sin_addr) != 1)
		return false;
	memcpy(&sa, &sin, sizeof sin);
	return true;
}

static in_addr_t addr_of(const sockaddr &sa)
{
	return reinterpret_cast<const sockaddr_in &>(sa).sin_addr.s_addr;
}

static int route_ioctl(unsigned long request, std::string_view ifname, int metric, std::string_view dst,
		       std::string_view gateway, std::string_view genmask, int *err)
{
	rtentry rt = {};
	std::string dev(ifname);
	*err = EINVAL;
	// A text refused here leaves err at EINVAL, without asking the kernel.
	if (!set_addr(rt.rt_dst, dst) || !set_addr(rt.rt_gateway, gateway) || !set_addr(rt.rt_genmask, genmask))
		return -1;
	if (!dev.empty() && !valid_ifname(dev))
		return -1;
	rt.rt_flags = RTF_UP;
	if (addr_of(rt.rt_gateway))
		rt.rt_flags |= RTF_GATEWAY;
	if (addr_of(rt.rt_genmask) == INADDR_BROADCAST)
		rt.rt_flags |= RTF_HOST;
	rt.rt_metric = (short)(metric + 1);	// the kernel takes one off
	// rt_dev only points into dev, which must therefore outlive the ioctl.
	rt.rt_dev = dev.empty() ? nullptr : dev.data();
	inet_socket s;
	if (s.fd < 0 || ioctl(s.fd, request, &rt) < 0) {
		*err = errno;
		return -1;
	}
	return 0;
}

int route_add(std::string_view ifname, int metric, std::string_view dst, std::string_view gateway,
	      std::string_view genmask)
{
	int err;
	if (route_ioctl(SIOCADDRT, ifname, metric, dst, gateway, genmask, &err) == 0)
		return 0;
	qv_loginfo("service", "route_add %.*s/%.*s via %.*s dev %.*s: %s", (int)dst.size(), dst.data(),
		   (int)genmask.size(), genmask.data(), (int)gateway.size(), gateway.data(), (int)ifname.size(),
		   ifname.data(), strerror(err));
	return -1;
}

// Callers delete in a loop until it fails, so a failure is not logged.
int route_del(std::string_view ifname, int metric, std::string_view dst, std::string_view gateway,
	      std::string_view genmask)
{
	int err;
	return route_ioctl(SIOCDELRT, ifname, metric, dst, gateway, genmask, &err);
}
