// Routines not built yet.  Each one says so in the log and does nothing.
// A subsystem that lands deletes its lines here; the file goes when it is
// empty.
#include "service/placeholder.h"
#include "wireless/wireless.h"

// The wireless helper library's passphrases after a reset to defaults, and
// a WDS link's security settings.
void setWifiPass() { not_built("setWifiPass"); }
// Called for every WDS link of a radio: said once.
void del_wds_wsec(int, int i) { if (i == 0) not_built("del_wds_wsec"); }
