#include "store/environment.h"
