#include "installer/report.h"

#include "lib/records.h"

namespace tessary::installer {

void report(Channel& channel, std::string_view task_id, std::string_view status,
            std::uint8_t progress, std::optional<std::string> log) {
  ProgressUpdate update{std::string(task_id), std::string(status), progress, std::move(log)};
  (void)channel.send(to_json(update));  // an undeliverable record is lost, nothing else
}

}  // namespace tessary::installer
