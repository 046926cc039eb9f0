#include "installer/report.h"

#include "base/records.h"

namespace tessary::installer {

void report(Channel& channel, std::string_view task_id, TaskStatus status,
            std::uint8_t progress, std::optional<std::string> log) {
  ProgressUpdate update{std::string(task_id), status, progress, std::move(log)};
  (void)channel.send(to_json(update));  // an undeliverable record is lost, nothing else
}

}  // namespace tessary::installer
