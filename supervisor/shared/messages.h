// Compressed message texts: expansion and console output. The texts and tables are generated at
// build time (tools/gen_messages.py); see py/misc.h for OV_MSG.
#pragma once

#include "py/misc.h"
