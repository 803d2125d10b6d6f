/*
 * Logs that an operation is not built and hands back success or failure.
 */
#include "service/placeholder.h"
#include "platform/log.h"

int not_built(const char *op)
{
	qv_loginfo("service", "%s is not built yet", op);
	return 0;
}

int not_built_main(const char *op)
{
	qv_loginfo("service", "%s is not built yet", op);
	return -1;
}
