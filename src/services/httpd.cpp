// The web server: HTTP and HTTPS on the LAN ports of the settings.
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/config.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/valid.h"
#include "service/ops.h"

namespace {

// The port of a server that is on: the setting when it is a port, else
// none (the server's own default), with a log line for a bad one.
std::string lan_port(bool on, const char *key)
{
	if (!on)
		return "";
	return nvram_typed_get(key, value_kind::port, "httpd");
}

}

int start_httpd()
{
	stop_httpd();
	update_timezone();
	if (chdir("/www") != 0)
		qv_loginfo("httpd", "/www: %s", strerror(errno));
	bool http = !nvram_matchi("http_enable", 0);
	bool https = !nvram_matchi("https_enable", 0);
	std::string http_port = lan_port(http, "http_lanport");
	std::string https_port = lan_port(https, "https_lanport");
	if (!f_exists("/var/run/httpd.pid") && (http || https)) {
		std::vector<std::string> argv = { "httpd" };
		if (http)
			argv.push_back("-n");
		if (https)
			argv.push_back("-S");
		if (!http_port.empty())
			argv.insert(argv.end(), { "-p", http_port });
		if (!https_port.empty())
			argv.insert(argv.end(), { "-m", https_port });
		eval_argv(argv, true, false);
	}
	if (chdir("/") != 0)
		qv_loginfo("httpd", "/: %s", strerror(errno));
	return 0;
}
