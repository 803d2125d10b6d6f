// The shared utility library, for operations that use much of it.
#pragma once
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/process.h"
#include "platform/text.h"
