// Operations whose subsystem is not built yet.  Each one says so in the log
// and does nothing; a main routine also fails.  A subsystem that lands
// deletes its lines here; the file goes when it is empty.
#include "service/ops.h"
#include "service/placeholder.h"

// service/

// sysinit/

// lan/




// wan/






// firewall/




// wireless/







// vpn/

// Routines of subsystems not built yet.
#include "wireless/wireless.h"
void setWifiPass() { not_built("setWifiPass"); }
// Called for every WDS link of a radio: said once.
void del_wds_wsec(int, int i) { if (i == 0) not_built("del_wds_wsec"); }
