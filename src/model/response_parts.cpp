#include "model/response_parts.h"
