// The registration record, for hosts that link the module statically.
#pragma once

#include "host/filter_interface.h"

const FilterDefinition& motionFilterDefinition();
