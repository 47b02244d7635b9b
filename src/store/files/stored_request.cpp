#include "store/files/stored_request.h"
