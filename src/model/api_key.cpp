#include "model/api_key.h"
