#include "store/files/grpc_config.h"
