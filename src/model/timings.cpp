#include "model/timings.h"
