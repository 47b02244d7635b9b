#include "model/request_body.h"
