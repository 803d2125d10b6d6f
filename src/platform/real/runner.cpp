/*
 * Runs each command for real by handing it to spawn_command().
 */
#include "platform/runner.h"

int run_command(const run_request &req)
{
	return spawn_command(req);
}
