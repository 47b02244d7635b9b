#include "store/grpc_config.h"
