#pragma once

// The value scripts that resolution may run, as the user has trusted them:
// resolution sits below the script sandbox and the trust store, so the
// engine hands it these two functions.

#include "engine/script/script_trust.h"
#include "vars/value_scripts.h"

namespace quoll::engine {

// Trust by `trust` (which must outlive the result), evaluation in the
// sandbox. Evaluation runs on the caller's thread: call resolution with it
// from a blocking thread, never from a worker.
[[nodiscard]] vars::ValueScripts value_scripts(const script_trust::ScriptTrust& trust);

}
