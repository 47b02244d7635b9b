#include "model/command_records.h"
