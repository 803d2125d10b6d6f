/*
 * Checks the log helpers through the lines the fake log records: each line is a tag, a colon and
 * the formatted text.
 */
#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/nvram.h"
#include "support/fakes.h"

namespace {

using lines = std::vector<std::string>;

TEST(qv_loginfo, logs_under_the_tag)
{
	qv_loginfo("dnsmasq", "%s on %d", "listening", 53);
	EXPECT_EQ(fake::log_lines(), lines{ "dnsmasq: listening on 53" });
}

TEST(qv_debug, shown_only_when_console_debug_is_on)
{
	nvram_unset("console_debug");
	qv_debug(2, "hidden %d", 1);
	// The hidden call leaves no line at all, not an empty one.
	EXPECT_EQ(fake::log_lines(), lines{});

	nvram_set("console_debug", "1");
	qv_debug_forget();	// as a new process would
	qv_debug(2, "shown %d", 2);
	qv_debug(0, "any category");
	nvram_unset("console_debug");
	// Categories 2 and 0 both appear, so the setting alone decides here.
	EXPECT_EQ(fake::log_lines(), (lines{ "debug: shown 2", "debug: any category" }));
}

TEST(qv_logstart, says_whether_the_daemon_started)
{
	qv_logstart("ddns", 0);
	qv_logstart("openvpn", 3);
	EXPECT_EQ(fake::log_lines(), (lines{ "ddns: daemon successfully started", "openvpn: daemon failed to start (status 3)" }));
}

}
