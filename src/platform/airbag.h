// The crash reporter: a fatal signal logs the last breadcrumb and a
// backtrace to the system log and a crash file, then the process dies by it.
#pragma once

void airbag_init();
void airbag_setpostinfo(const char *breadcrumb);
