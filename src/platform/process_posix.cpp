// Placeholder until this module is written.
#include "platform/process.h"
namespace tessary::platform {
Result<ProcessOutcome> run_process(const ProcessSpec&) { return make_error("process runner not written yet"); }
}
