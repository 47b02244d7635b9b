#include "store/files/environment.h"
