// The wireless helper library, as the other subsystems use it.
#pragma once
#include <string>

// The wireless interface that runs as a station (client); "" when none.
std::string getSTA();
// The wireless interface that runs as a client bridge; "" when none.
std::string getWET();
