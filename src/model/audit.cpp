#include "model/audit.h"
