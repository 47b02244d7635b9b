#include "model/key_value.h"
