#include "store/files/variable.h"
