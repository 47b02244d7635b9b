#include "store/variable.h"
