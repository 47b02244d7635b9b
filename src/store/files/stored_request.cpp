#include "store/stored_request.h"
