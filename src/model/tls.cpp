#include "model/tls.h"
