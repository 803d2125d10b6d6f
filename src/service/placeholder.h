// Placeholders for operations that are not built yet.
#pragma once

int not_built(const char *op);		// logs, returns 0
int not_built_main(const char *op);	// logs, returns -1
