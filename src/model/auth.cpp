#include "model/auth.h"
