#include "store/files/mcp_config.h"
